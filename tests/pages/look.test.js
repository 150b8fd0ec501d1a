// How the two pages look: the dark design, the layouts at each width, motion
// and forced colours, the content security policy, and screenshots of each
// page in test-output/pages/ for a person to look at.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage, rejectWith, screenshotPath, textOf, useBrowser } from './harness.js';

const shared = useBrowser();

const SETUP_STATE = { name: 'Ann Lee', startAtSignIn: true, startupManaged: false };
const SETTINGS_REPLY = {
  alertsPaused: false,
  user: 'ann',
  preferences: { zoom: 1.25, mutedUntil: 0, quietEnabled: true, quietStart: 1320, quietEnd: 420, groupUpdates: true, autoUpdates: true },
  connection: 'Notifications connected',
  unread: 4,
  startup: true,
  startupManaged: false,
  updatesManaged: false,
  updateMessage: 'Varno 0.5.0 is downloading',
  updateReady: true,
  updateBusy: false,
  updateProgress: 64,
  updateConfigured: true,
  version: '0.4.2',
};
const SETUP_ANSWERS = { onboarding_state: SETUP_STATE, test_desktop_notification: null };
const SETTINGS_ANSWERS = { desktop_settings: SETTINGS_REPLY, desktop_action: null };

const openSetup = (t, viewport, options = {}) => openPage(t, shared, 'index.html', { answers: SETUP_ANSWERS, viewport, ...options });
const openSettings = (t, viewport, options = {}) =>
  openPage(t, shared, 'settings.html', { answers: SETTINGS_ANSWERS, viewport, clock: new Date('2030-01-01T08:00:00Z'), ...options });

// Computed style values of the first element each selector finds.
const styles = (page, wanted) => page.evaluate((list) => list.map(([selector, property]) => {
  const element = document.querySelector(selector);
  if (property === 'visible') return element.getClientRects().length > 0;
  if (property === 'columns') return getComputedStyle(element).gridTemplateColumns.split(' ').length;
  if (property === 'first-column') return getComputedStyle(element).gridTemplateColumns.split(' ')[0];
  return getComputedStyle(element).getPropertyValue(property).trim();
}), wanted);

async function expectStyles(page, expected) {
  const wanted = expected.map(([selector, property]) => [selector, property]);
  const actual = await styles(page, wanted);
  assert.deepEqual(
    actual.map((value, index) => [...wanted[index], value]),
    expected,
  );
}

describe('screenshots', () => {
  const SETUP_SHOTS = [
    { name: 'setup-1040x780-welcome', viewport: { width: 1040, height: 780 }, step: 0 },
    { name: 'setup-1040x780-workflow', viewport: { width: 1040, height: 780 }, step: 1 },
    { name: 'setup-1040x780-ready', viewport: { width: 1040, height: 780 }, step: 2 },
    { name: 'setup-800x700-ready', viewport: { width: 800, height: 700 }, step: 2 },
    { name: 'setup-600x860-welcome', viewport: { width: 600, height: 860 }, step: 0 },
    { name: 'setup-600x860-workflow', viewport: { width: 600, height: 860 }, step: 1 },
  ];
  for (const { name, viewport, step } of SETUP_SHOTS) {
    test(name, async (t) => {
      const { page } = await openSetup(t, viewport, { media: { reducedMotion: 'reduce' } });
      await textOf(page, '#greeting', 'Welcome to Varno, Ann');
      if (step > 0) await page.click(`[data-step="${step}"]`);
      if (step === 2) await page.click('#test-notification');
      if (step === 2) await textOf(page, '#test-notification', 'Send again');
      await page.mouse.move(0, 0);
      await page.screenshot({ path: screenshotPath(name), fullPage: true });
    });
  }

  const SETTINGS_SHOTS = [
    { name: 'settings-760x850', viewport: { width: 760, height: 850 }, fullPage: false },
    { name: 'settings-760x850-full', viewport: { width: 760, height: 850 }, fullPage: true },
    { name: 'settings-480x850-full', viewport: { width: 480, height: 850 }, fullPage: true },
  ];
  for (const { name, viewport, fullPage } of SETTINGS_SHOTS) {
    test(name, async (t) => {
      const { page } = await openSettings(t, viewport);
      await textOf(page, '#connection', 'Notifications connected');
      await page.click('[data-action="reconnect"]');
      await textOf(page, '#feedback', 'Reconnecting notifications…');
      await page.mouse.move(0, 0);
      await page.screenshot({ path: screenshotPath(name), fullPage });
    });
  }

  test('settings-760x850-outside-app', async (t) => {
    const { page } = await openPage(t, shared, 'settings.html', { viewport: { width: 760, height: 850 } });
    await textOf(page, '#connection', 'Desktop app required');
    await page.screenshot({ path: screenshotPath('settings-760x850-outside-app') });
  });
});

describe('design', () => {
  test('both pages use the dark theme and its tokens', async (t) => {
    for (const open of [openSetup, openSettings]) {
      const { page } = await open(t, { width: 1040, height: 780 });
      await expectStyles(page, [
        ['html', 'background-color', 'rgb(18, 18, 18)'],
        ['html', 'color', 'rgb(235, 235, 235)'],
        ['html', 'color-scheme', 'dark'],
        ['html', 'font-synthesis-weight', 'none'],
        ['html', '--mint', '#8bd3a8'],
        ['html', '--muted', '#b1b1b1'],
        ['html', '--line', '#343434'],
        ['body', 'margin-top', '0px'],
        ['.primary', 'background-color', 'rgb(235, 235, 235)'],
        ['.primary', 'color', 'rgb(20, 20, 20)'],
        ['.primary', 'border-radius', '12px'],
        ['.secondary', 'border-top-color', 'rgb(76, 76, 76)'],
        ['.wordmark img', 'width', '34px'],
      ]);
      const fonts = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert.match(fonts, /^"Segoe UI Variable", "Segoe UI", .*sans-serif$/);
      await page.context().close();
    }
  });

  // The sheets each page loads, in order, and where the design tokens are set: in the :root rule of
  // onboarding.css alone, which the main window's page for an unreachable service takes as well.
  const SHEETS = [
    { open: openSetup, path: 'index.html', sheets: ['onboarding.css'] },
    { open: openSettings, path: 'settings.html', sheets: ['onboarding.css', 'settings.css'] },
  ];
  for (const { open, path, sheets } of SHEETS) {
    test(`${path} loads ${sheets.join(' then ')} and its tokens from onboarding.css`, async (t) => {
      const { page } = await open(t, { width: 1040, height: 780 });
      const found = await page.evaluate(() => {
        const file = (sheet) => new URL(sheet.href).pathname.split('/').pop();
        const loaded = [...document.styleSheets];
        return {
          links: [...document.querySelectorAll('link')].map((link) => [link.rel, link.getAttribute('href')]),
          loaded: loaded.map(file),
          tokens: loaded.flatMap((sheet) => [...sheet.cssRules]
            .filter((rule) => [...(rule.style ?? [])].some((property) => property.startsWith('--')))
            .map((rule) => [file(sheet), rule.selectorText, [...rule.style].filter((property) => property.startsWith('--')).sort()])),
        };
      });
      assert.deepEqual(found, {
        links: sheets.map((sheet) => ['stylesheet', sheet]),
        loaded: sheets,
        tokens: [['onboarding.css', ':root', ['--line', '--mint', '--muted']]],
      });
    });
  }

  test('the setup page places the logo at its four sizes', async (t) => {
    const { page } = await openSetup(t, { width: 1040, height: 780 });
    await page.click('[data-step="1"]');
    const sizes = await page.evaluate(() => [...document.querySelectorAll('img')].map((image) => {
      const box = image.getBoundingClientRect();
      return [image.getAttribute('src'), image.alt, Math.round(box.width), Math.round(box.height)];
    }));
    assert.deepEqual(sizes, [
      ['varno-logo.png', '', 34, 34],
      ['varno-logo.png', 'Varno mountain logo', 132, 132],
      ['varno-logo.png', '', 40, 40],
      ['varno-logo.png', 'Varno tray icon', 22, 22],
    ]);
  });

  const SETUP_WIDTHS = [
    {
      width: 801,
      styles: [
        ['.onboarding', 'columns', 2],
        ['.brand-panel', 'padding-left', '40px'],
        ['.onboarding > main', 'padding-left', '48px'],
        ['.wordmark span', 'visible', true],
        ['.brand-story', 'visible', true],
      ],
    },
    {
      width: 800,
      styles: [
        ['.onboarding', 'columns', 2],
        ['.onboarding', 'first-column', '260px'],
        ['.brand-panel', 'padding-left', '26px'],
        ['.brand-panel', 'padding-top', '26px'],
        ['.onboarding > main', 'padding-left', '28px'],
        ['.brand-heading', 'font-size', '38px'],
        ['.wordmark span', 'visible', false],
        ['.brand-story', 'visible', true],
      ],
    },
    {
      width: 621,
      styles: [
        ['.onboarding', 'columns', 2],
        ['.brand-story', 'visible', true],
        ['.brand-footer', 'visible', true],
      ],
    },
    {
      width: 620,
      styles: [
        ['.onboarding', 'columns', 1],
        ['.brand-panel', 'padding-left', '24px'],
        ['.brand-panel', 'padding-top', '16px'],
        ['.brand-panel', 'border-right-width', '0px'],
        ['.brand-panel', 'border-bottom-color', 'rgb(52, 52, 52)'],
        ['.brand-story', 'visible', false],
        ['.brand-footer', 'visible', false],
        ['.wordmark span', 'visible', true],
        ['.onboarding > main', 'padding-left', '24px'],
        ['.onboarding > main', 'min-height', '712px'],
        ['.slides', 'padding-top', '28px'],
        ['h1', 'font-size', '36px'],
      ],
    },
  ];
  for (const { width, styles: expected } of SETUP_WIDTHS) {
    test(`setup layout at ${width} px`, async (t) => {
      const { page } = await openSetup(t, { width, height: 780 });
      await expectStyles(page, expected);
    });
  }

  const SETTINGS_WIDTHS = [
    { width: 521, styles: [['.settings', 'padding-left', '36px'], ['.settings', 'padding-top', '28px'], ['.setting-row', 'flex-wrap', 'nowrap'], ['.setting-row', 'align-items', 'center']] },
    { width: 520, styles: [['.settings', 'padding-left', '20px'], ['.settings', 'padding-top', '24px'], ['.setting-row', 'flex-wrap', 'wrap'], ['.setting-row', 'align-items', 'flex-start']] },
  ];
  for (const { width, styles: expected } of SETTINGS_WIDTHS) {
    test(`settings layout at ${width} px`, async (t) => {
      const { page } = await openSettings(t, { width, height: 850 });
      await expectStyles(page, expected);
    });
  }

  const ROW_WRAPS = [
    { width: 560, below: false },
    { width: 400, below: true },
  ];
  for (const { width, below } of ROW_WRAPS) {
    test(`at ${width} px the text-size button ${below ? 'drops below' : 'stays beside'} its text`, async (t) => {
      const { page } = await openSettings(t, { width, height: 850 });
      await textOf(page, '#zoom', '125%');
      const [text, button] = await page.evaluate(() => {
        const row = document.getElementById('zoom').closest('.setting-row');
        return [row.firstElementChild, row.lastElementChild].map((element) => element.getBoundingClientRect());
      });
      assert.equal(button.top >= text.bottom, below, `text ${JSON.stringify(text)}, button ${JSON.stringify(button)}`);
    });
  }

  async function tabTo(page, selector) {
    for (let presses = 0; presses < 40; presses += 1) {
      if (await page.evaluate((s) => document.activeElement.matches(s), selector)) return;
      await page.keyboard.press('Tab');
    }
    assert.fail(`Tab never reached ${selector}`);
  }

  const MINT_OUTLINE = (offset) => ['solid', '3px', 'rgb(139, 211, 168)', offset];
  const FOCUS = [
    { name: 'a button reached by Tab', target: '[data-action="open"]', by: 'keyboard', outline: MINT_OUTLINE('5px') },
    { name: 'a button focused by a click', target: '[data-action="open"]', by: 'mouse', outline: ['none'] },
    { name: 'a time input reached by Tab', target: '#quiet-start', by: 'keyboard', outline: MINT_OUTLINE('3px'), answers: SETTINGS_ANSWERS },
  ];
  for (const { name, target, by, outline, answers } of FOCUS) {
    test(`focus ring of ${name}`, async (t) => {
      const { page } = await openPage(t, shared, 'settings.html', { answers, viewport: { width: 760, height: 850 } });
      if (answers) await textOf(page, '#connection', 'Notifications connected');
      if (by === 'keyboard') await tabTo(page, target);
      else await page.click(target);
      const style = await page.evaluate((selector) => {
        const element = document.querySelector(selector);
        const computed = getComputedStyle(element);
        return [document.activeElement === element, computed.outlineStyle, computed.outlineWidth, computed.outlineColor, computed.outlineOffset];
      }, target);
      assert.equal(style[0], true, 'the element has the focus');
      assert.deepEqual(style.slice(1, 1 + outline.length), outline);
    });
  }

  test('the switch shows the ring of its focused checkbox', async (t) => {
    const { page } = await openSetup(t, { width: 1040, height: 780 });
    await page.click('[data-step="2"]');
    await tabTo(page, '#autostart');
    await expectStyles(page, [['.switch', 'outline-style', 'solid'], ['.switch', 'outline-offset', '5px']]);
  });

  test('a disabled button waits at 55 % opacity; a locked fieldset shows at 60 %', async (t) => {
    const { page } = await openSettings(t, { width: 760, height: 850 }, { answers: { desktop_settings: { ...SETTINGS_REPLY, user: null, updateBusy: true } } });
    await textOf(page, '#check-update', 'Checking / downloading…');
    await expectStyles(page, [
      ['#check-update', 'opacity', '0.55'],
      ['#check-update', 'cursor', 'wait'],
      ['#account-preferences', 'opacity', '0.6'],
      ['[data-action="reconnect"]', 'opacity', '1'],
      ['[data-action="reconnect"]', 'cursor', 'pointer'],
    ]);
  });

  const MOTION = [
    { media: { reducedMotion: 'no-preference' }, slide: 'slide-in', switchTransition: '0.16s', button: '0.14s, 0.14s' },
    { media: { reducedMotion: 'reduce' }, slide: 'none', switchTransition: '0s', button: '0s' },
  ];
  for (const { media, slide, switchTransition, button } of MOTION) {
    test(`motion with reduced motion ${media.reducedMotion}`, async (t) => {
      const { page } = await openSetup(t, { width: 1040, height: 780 }, { media });
      await expectStyles(page, [
        ['.slide', 'animation-name', slide],
        ['.switch', 'transition-duration', switchTransition],
        ['.primary', 'transition-duration', button],
      ]);
      const knob = await page.evaluate(() => getComputedStyle(document.querySelector('.switch'), '::after').transitionDuration);
      assert.equal(knob, media.reducedMotion === 'reduce' ? '0s' : '0.16s, 0.16s');
    });
  }

  const FORCED_COLOURS = [
    { forcedColors: 'none', border: '0px', primary: '1px' },
    { forcedColors: 'active', border: '1px', primary: '1px' },
  ];
  for (const { forcedColors, border, primary } of FORCED_COLOURS) {
    test(`step bars and switches with forced colours ${forcedColors}`, async (t) => {
      const { page } = await openSetup(t, { width: 1040, height: 780 }, { media: { forcedColors } });
      await expectStyles(page, [
        ['.track', 'border-top-width', border],
        ['.switch', 'border-top-width', border],
        ['.primary', 'border-top-width', primary],
      ]);
    });
  }

  const FEEDBACK_COLOURS = [
    { answer: null, text: 'Done.', colour: 'rgb(139, 211, 168)' },
    { answer: rejectWith('Unknown desktop action'), text: 'Unknown desktop action', colour: 'rgb(255, 195, 195)' },
  ];
  for (const { answer, text, colour } of FEEDBACK_COLOURS) {
    test(`settings feedback "${text}" in ${colour}`, async (t) => {
      const { page } = await openSettings(t, { width: 760, height: 850 }, { answers: { ...SETTINGS_ANSWERS, desktop_action: answer } });
      await page.click('[data-action="open"]');
      await textOf(page, '#feedback', text);
      await expectStyles(page, [['#feedback', 'color', colour], ['#feedback', 'font-size', '13px']]);
    });
  }
});

describe('content security policy', () => {
  test('the pages carry nothing inline and nothing from elsewhere', async (t) => {
    for (const path of ['index.html', 'settings.html']) {
      const { page } = await openPage(t, shared, path);
      const origin = new URL(page.url()).origin;
      const found = await page.evaluate((own) => {
        const foreign = (url) => url && new URL(url, location.href).origin !== own;
        return {
          styled: document.querySelectorAll('[style]').length,
          handlers: [...document.querySelectorAll('*')].flatMap((element) => element.getAttributeNames().filter((name) => name.startsWith('on'))),
          inlineScripts: [...document.scripts].filter((script) => !script.src).length,
          deferred: [...document.scripts].every((script) => script.defer),
          inlineStyles: document.querySelectorAll('style').length,
          foreign: [...document.querySelectorAll('[src], [href]')].filter((element) => foreign(element.getAttribute('src') ?? element.getAttribute('href'))).length,
          untypedButtons: [...document.querySelectorAll('button')].filter((button) => !button.getAttribute('type')).length,
        };
      }, origin);
      assert.deepEqual(found, { styled: 0, handlers: [], inlineScripts: 0, deferred: true, inlineStyles: 0, foreign: 0, untypedButtons: 0 }, path);
      await page.context().close();
    }
  });

  test('a violation is noticed, so a clean page is clean under the policy', async (t) => {
    const { page, violations } = await openSetup(t, { width: 1040, height: 780 });
    await textOf(page, '#greeting', 'Welcome to Varno, Ann');
    await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<p style="color: red">inline</p>');
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true;';
      document.body.append(script);
    });
    const deadline = Date.now() + 5000;
    while (violations.length < 2 && Date.now() < deadline) await new Promise((done) => setTimeout(done, 20));
    assert.equal(await page.evaluate(() => window.inlineRan === true), false, 'an inline script must not run');
    assert.deepEqual(violations.map((text) => text.split(' ')[0]).sort(), ['script-src-elem', 'style-src-attr']);
    violations.length = 0;
  });
});
