// The desktop settings page (settings.html), outside the desktop app and
// against a stand-in of the shell's command bridge. A paused fake clock keeps
// the 3-second poll still until a test moves time on.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { deferred, expectEventually, openPage, rejectWith, settle, textOf, useBrowser } from './harness.js';

const shared = useBrowser();

const NOW = new Date('2030-01-01T08:00:00Z');
const PAGE_NOW_S = NOW.getTime() / 1000 + 1; // the fake clock pauses one second later
const VIEWPORT = { width: 760, height: 850 };
const POLL_MS = 3000;

const PREFERENCES = {
  zoom: 1, mutedUntil: 0, quietEnabled: false, quietStart: 1080, quietEnd: 480, groupUpdates: true, autoUpdates: true,
};
function settings(overrides = {}) {
  return {
    alertsPaused: false,
    user: 'ann',
    preferences: { ...PREFERENCES, ...overrides.preferences },
    connection: 'Notifications connected',
    unread: 3,
    startup: false,
    startupManaged: false,
    updatesManaged: false,
    updateMessage: 'Varno is up to date',
    updateReady: false,
    updateBusy: false,
    updateProgress: null,
    updateConfigured: true,
    version: '0.4.2',
    ...overrides,
    ...(overrides.preferences ? { preferences: { ...PREFERENCES, ...overrides.preferences } } : {}),
  };
}

async function openSettings(t, answers, options = {}) {
  const session = await openPage(t, shared, 'settings.html', { answers, viewport: VIEWPORT, clock: NOW, ...options });
  if (answers) await session.bridge.waitForCalls('desktop_settings', 1);
  await settle(session.page);
  return session;
}

// One property of one element: text, visible, disabled, checked or value.
const read = (page, selector, property) => page.evaluate(([s, p]) => {
  const element = document.querySelector(s);
  if (p === 'visible') return element.getClientRects().length > 0;
  return element[p === 'text' ? 'textContent' : p];
}, [selector, property]);

async function expectView(page, expected) {
  for (const [selector, properties] of Object.entries(expected)) {
    for (const [property, value] of Object.entries(properties)) {
      assert.deepEqual(await read(page, selector, property), value, `${selector} ${property}`);
    }
  }
}

const feedbackOf = (page) => page.evaluate(() => {
  const line = document.getElementById('feedback');
  return { text: line.textContent, error: line.dataset.error ?? null, visible: line.getClientRects().length > 0 };
});

async function poll(page, bridge) {
  const before = bridge.callsOf('desktop_settings').length;
  await page.clock.runFor(POLL_MS);
  await bridge.waitForCalls('desktop_settings', before + 1);
  await settle(page);
}

const ACTIONS = [
  { action: 'open', button: '[data-action="open"]', success: 'Done.' },
  { action: 'reconnect', button: '[data-action="reconnect"]', success: 'Reconnecting notifications…' },
  { action: 'test', button: '[data-action="test"]', success: 'Test sent. System notification settings and Focus or Do Not Disturb still apply.' },
  { action: 'reset_zoom', button: '[data-action="reset_zoom"]', success: 'Done.' },
  { action: 'mute', button: '[data-action="mute"]', success: 'Done.' },
  { action: 'resume', button: '[data-action="resume"]', success: 'Done.' },
  { action: 'check_update', button: '#check-update', success: 'Done.' },
  { action: 'install_update', button: '#install-update', success: 'Done.' },
];

describe('outside the desktop app', () => {
  test('shows its three fixed texts and keeps them through the polls', async (t) => {
    const { page } = await openSettings(t, undefined);
    const outside = {
      '#connection': { text: 'Desktop app required' },
      '#unread': { text: 'Open Varno from your system tray or Mac menu bar to use these settings.' },
      '#update-state': { text: 'Update availability is checked inside the installed app.' },
      '#account-preferences': { disabled: true },
      '#zoom': { text: '100%' },
    };
    await expectView(page, outside);
    await page.clock.runFor(2 * POLL_MS);
    await expectView(page, outside);
    await page.evaluate(() => document.getElementById('preferences').requestSubmit());
    assert.deepEqual(await feedbackOf(page), { text: '', error: null, visible: false }, 'saving does nothing');
  });

  for (const { action, button } of ACTIONS) {
    test(`the ${action} button says it needs the app`, async (t) => {
      const { page } = await openSettings(t, undefined);
      await page.$eval('#install-update', (element) => { element.hidden = false; });
      await page.click(button);
      assert.deepEqual(await feedbackOf(page),
        { text: 'This control is available in the installed Varno desktop app.', error: 'true', visible: true });
      assert.equal(await read(page, button, 'disabled'), false);
    });
  }
});

describe('refresh', () => {
  const CASES = [
    {
      name: 'a signed-in reply',
      reply: settings({ preferences: { quietEnabled: true, quietStart: 1320, quietEnd: 360, groupUpdates: false, autoUpdates: false }, startup: true }),
      view: {
        '#connection': { text: 'Notifications connected' },
        '#unread': { text: '3 unread notifications' },
        '#zoom': { text: '100%' },
        '#version': { text: 'Version 0.4.2' },
        '#mute-state': { text: 'Alerts are on' },
        '#account-preferences': { disabled: false },
        '#quiet-enabled': { checked: true },
        '#quiet-start': { value: '22:00' },
        '#quiet-end': { value: '06:00' },
        '#group-updates': { checked: false },
        '#auto-updates': { checked: false, disabled: false },
        '#startup': { checked: true, disabled: false },
        '#startup-note': { text: 'Keep receiving updates after you sign in to this computer.' },
        '[data-action="reset_zoom"]': { disabled: false },
        '[data-action="mute"]': { disabled: false },
        '[data-action="resume"]': { disabled: false },
        '#update-state': { text: 'Varno is up to date' },
        '#check-update': { text: 'Check for updates', disabled: false },
        '#update-progress': { visible: false },
        '#install-update': { visible: false },
        '#restart-note': { visible: false },
        '#feedback': { visible: false },
      },
    },
    { name: 'no unread count', reply: settings({ unread: null }), view: { '#unread': { text: 'Unread count is unavailable until connected.' } } },
    { name: 'unread 0', reply: settings({ unread: 0 }), view: { '#unread': { text: '0 unread notifications' } } },
    { name: 'unread 1', reply: settings({ unread: 1 }), view: { '#unread': { text: '1 unread notifications' } } },
    { name: 'zoom 1.25', reply: settings({ preferences: { zoom: 1.25 } }), view: { '#zoom': { text: '125%' } } },
    { name: 'zoom 0.25', reply: settings({ preferences: { zoom: 0.25 } }), view: { '#zoom': { text: '25%' } } },
    { name: 'zoom 5', reply: settings({ preferences: { zoom: 5 } }), view: { '#zoom': { text: '500%' } } },
    { name: 'zoom 1.125 rounds half up', reply: settings({ preferences: { zoom: 1.125 } }), view: { '#zoom': { text: '113%' } } },
    {
      name: 'a future mute wins over quiet hours',
      reply: settings({ alertsPaused: true, preferences: { mutedUntil: PAGE_NOW_S + 3600 } }),
      view: { '#mute-state': { text: 'Muted until 09:00 AM' } },
    },
    {
      name: 'a past mute with quiet hours in force',
      reply: settings({ alertsPaused: true, preferences: { mutedUntil: PAGE_NOW_S - 60 } }),
      view: { '#mute-state': { text: 'Quiet hours are active' } },
    },
    {
      name: 'a mute ending now',
      reply: settings({ preferences: { mutedUntil: PAGE_NOW_S } }),
      view: { '#mute-state': { text: 'Alerts are on' } },
    },
    {
      name: 'times at the ends of the day',
      reply: settings({ preferences: { quietStart: 0, quietEnd: 1439 } }),
      view: { '#quiet-start': { value: '00:00' }, '#quiet-end': { value: '23:59' } },
    },
    {
      name: 'signed out',
      reply: settings({ user: null }),
      view: {
        '#account-preferences': { disabled: true },
        '[data-action="reset_zoom"]': { disabled: true },
        '[data-action="mute"]': { disabled: true },
        '[data-action="resume"]': { disabled: true },
        '[data-action="open"]': { disabled: false },
        '[data-action="reconnect"]': { disabled: false },
        '[data-action="test"]': { disabled: false },
        '#check-update': { disabled: false },
      },
      feedback: { text: 'Sign in to Varno to change account preferences.', error: 'false', visible: true },
    },
    {
      name: 'start at sign-in managed',
      reply: settings({ startup: true, startupManaged: true }),
      view: { '#startup': { checked: true, disabled: true }, '#startup-note': { text: 'Managed by your organization.' } },
    },
    {
      name: 'updates managed, even with an update ready',
      reply: settings({ updatesManaged: true, updateReady: true }),
      view: {
        '#update-state': { text: 'Updates are managed by your organization.' },
        '#check-update': { disabled: true },
        '#auto-updates': { disabled: true },
        '#install-update': { visible: false },
        '#restart-note': { visible: false },
      },
    },
    {
      name: 'updates left to the package manager',
      reply: settings({ updateConfigured: false, updateMessage: "Updates are managed by your system's package manager." }),
      view: {
        '#update-state': { text: "Updates are managed by your system's package manager." },
        '#check-update': { disabled: true },
        '#auto-updates': { disabled: true },
        '#install-update': { visible: false },
      },
    },
    {
      name: 'an update ready',
      reply: settings({ updateReady: true, updateMessage: 'Varno 0.5.0 is ready to install' }),
      view: {
        '#update-state': { text: 'Varno 0.5.0 is ready to install' },
        '#install-update': { visible: true, disabled: false },
        '#restart-note': { visible: true },
      },
    },
    {
      name: 'a download running at 0 %',
      reply: settings({ updateBusy: true, updateProgress: 0, updateReady: true }),
      view: {
        '#check-update': { text: 'Checking / downloading…', disabled: true },
        '#update-progress': { visible: true, value: 0, max: 100 },
        '#install-update': { visible: true, disabled: true },
      },
    },
    {
      name: 'a download at 42 %',
      reply: settings({ updateBusy: true, updateProgress: 42 }),
      view: { '#update-progress': { visible: true, value: 42 } },
    },
  ];
  for (const { name, reply, view, feedback } of CASES) {
    test(name, async (t) => {
      const { page, bridge } = await openSettings(t, { desktop_settings: reply });
      assert.deepEqual(bridge.calls, [{ name: 'desktop_settings', args: {} }]);
      await expectView(page, view);
      if (feedback) assert.deepEqual(await feedbackOf(page), feedback);
    });
  }

  const LOCAL_TIMES = [
    { locale: 'en-US', timezoneId: 'Asia/Kolkata', shown: 'Muted until 02:30 PM' },
    { locale: 'en-GB', timezoneId: 'Asia/Kolkata', shown: 'Muted until 14:30' },
    { locale: 'de-DE', timezoneId: 'America/New_York', shown: 'Muted until 04:00' },
  ];
  for (const { locale, timezoneId, shown } of LOCAL_TIMES) {
    test(`a mute shows its end in local time (${locale}, ${timezoneId})`, async (t) => {
      const reply = settings({ preferences: { mutedUntil: NOW.getTime() / 1000 + 3600 } });
      const { page } = await openSettings(t, { desktop_settings: reply }, { locale, timezoneId });
      await expectView(page, { '#mute-state': { text: shown } });
    });
  }

  test('polls every 3 s only while the document is not hidden', async (t) => {
    const answers = { desktop_settings: settings() };
    const { page, bridge } = await openSettings(t, answers);
    answers.desktop_settings = settings({ connection: 'Connecting', unread: null });
    await poll(page, bridge);
    await expectView(page, { '#connection': { text: 'Connecting' } });

    await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    await page.clock.runFor(3 * POLL_MS);
    await settle(page);
    assert.equal(bridge.callsOf('desktop_settings').length, 2, 'no poll while hidden');

    await page.evaluate(() => delete document.hidden);
    await poll(page, bridge);
    assert.equal(bridge.callsOf('desktop_settings').length, 3);
  });

  test('a poll during an edit leaves the form alone; an account switch discards the edit', async (t) => {
    const answers = { desktop_settings: settings({ preferences: { quietEnabled: true } }) };
    const { page, bridge } = await openSettings(t, answers);
    await page.fill('#quiet-start', '07:15');
    await page.uncheck('#group-updates');

    answers.desktop_settings = settings({ preferences: { zoom: 1.5, quietEnabled: false, quietStart: 60 }, connection: 'Connecting', startup: true });
    await poll(page, bridge);
    await expectView(page, {
      '#connection': { text: 'Connecting' },
      '#zoom': { text: '150%' },
      '#quiet-enabled': { checked: true },
      '#quiet-start': { value: '07:15' },
      '#group-updates': { checked: false },
      '#startup': { checked: false },
    });
    assert.deepEqual(await feedbackOf(page), { text: '', error: null, visible: false });

    answers.desktop_settings = settings({ user: 'bob', preferences: { quietStart: 600 } });
    await poll(page, bridge);
    await expectView(page, {
      '#quiet-enabled': { checked: false },
      '#quiet-start': { value: '10:00' },
      '#group-updates': { checked: true },
    });
    assert.deepEqual(await feedbackOf(page), { text: 'Account changed. Preferences have been reloaded.', error: 'false', visible: true });

    answers.desktop_settings = settings({ user: 'bob', preferences: { quietStart: 720 } });
    await poll(page, bridge);
    await expectView(page, { '#quiet-start': { value: '12:00' } });
  });

  const SWITCHES = [
    { name: 'sign-out', from: 'ann', to: null, disabled: true },
    { name: 'sign-in', from: null, to: 'ann', disabled: false },
  ];
  for (const { name, from, to, disabled } of SWITCHES) {
    test(`a ${name} counts as an account switch`, async (t) => {
      const answers = { desktop_settings: settings({ user: from }) };
      const { page, bridge } = await openSettings(t, answers);
      answers.desktop_settings = settings({ user: to });
      await poll(page, bridge);
      assert.deepEqual(await feedbackOf(page), { text: 'Account changed. Preferences have been reloaded.', error: 'false', visible: true });
      await expectView(page, { '#account-preferences': { disabled }, '[data-action="mute"]': { disabled } });
    });
  }

  test('the progress bar hides again when the download ends', async (t) => {
    const answers = { desktop_settings: settings({ updateBusy: true, updateProgress: 42 }) };
    const { page, bridge } = await openSettings(t, answers);
    await expectView(page, { '#update-progress': { visible: true, value: 42 } });
    answers.desktop_settings = settings({ updateReady: true });
    await poll(page, bridge);
    await expectView(page, { '#update-progress': { visible: false }, '#install-update': { visible: true, disabled: false } });
  });

  test('a failed load keeps what the page showed', async (t) => {
    const answers = { desktop_settings: settings({ unread: 5 }) };
    const { page, bridge } = await openSettings(t, answers);
    answers.desktop_settings = rejectWith('This action is only available in desktop settings');
    await poll(page, bridge);
    assert.deepEqual(await feedbackOf(page),
      { text: 'Could not load desktop settings. Close this window and try again.', error: 'true', visible: true });
    await expectView(page, { '#unread': { text: '5 unread notifications' }, '#account-preferences': { disabled: false } });
  });
});

describe('actions', () => {
  for (const { action, button, success } of ACTIONS) {
    test(`${action} calls desktop_action and refreshes`, async (t) => {
      const reply = deferred();
      const answers = { desktop_settings: settings({ updateReady: true }), desktop_action: reply.promise };
      const { page, bridge } = await openSettings(t, answers);
      await page.click(button);
      await bridge.waitForCalls('desktop_action', 1);
      assert.deepEqual(bridge.callsOf('desktop_action')[0].args, { action });
      assert.equal(await read(page, button, 'disabled'), true, 'the clicked button waits');
      assert.equal(await read(page, '[data-action="reconnect"]', 'disabled'), action === 'reconnect');

      // The refresh after the action sees the state the action left.
      answers.desktop_settings = settings({ updateBusy: true, updateReady: true });
      reply.resolve(null);
      await bridge.waitForCalls('desktop_settings', 2);
      await settle(page);
      assert.deepEqual(await feedbackOf(page), { text: success, error: 'false', visible: true });
      const disabledByState = action === 'check_update' || action === 'install_update';
      assert.equal(await read(page, button, 'disabled'), disabledByState);
    });
  }

  const REJECTIONS = [
    { reason: 'Sign in to change notification preferences', shown: 'Sign in to change notification preferences' },
    { reason: { message: 'hidden' }, shown: 'The action could not be completed. Try again.' },
    { reason: undefined, shown: 'The action could not be completed. Try again.' },
  ];
  for (const { reason, shown } of REJECTIONS) {
    test(`an action rejected with ${JSON.stringify(reason) ?? 'nothing'} shows ${JSON.stringify(shown)}`, async (t) => {
      const answers = { desktop_settings: settings(), desktop_action: rejectWith(reason) };
      const { page, bridge } = await openSettings(t, answers);
      await page.click('[data-action="mute"]');
      await bridge.waitForCalls('desktop_settings', 2);
      await settle(page);
      assert.deepEqual(await feedbackOf(page), { text: shown, error: 'true', visible: true });
      assert.equal(await read(page, '[data-action="mute"]', 'disabled'), false);
    });
  }
});

describe('saving', () => {
  const SNAPSHOT = settings({
    preferences: { zoom: 1.25, mutedUntil: 1893459600, quietEnabled: false, quietStart: 1080, quietEnd: 480, groupUpdates: true, autoUpdates: true },
  });

  test('sends the form with zoom and mutedUntil as received, then refills', async (t) => {
    const answers = { desktop_settings: SNAPSHOT, save_desktop_settings: null };
    const { page, bridge } = await openSettings(t, answers);
    await page.check('#quiet-enabled');
    await page.fill('#quiet-start', '22:00');
    await page.fill('#quiet-end', '06:00');
    await page.uncheck('#group-updates');
    await page.check('#startup');

    const saved = settings({ preferences: { ...SNAPSHOT.preferences, zoom: 2, quietEnabled: true, quietStart: 1320, quietEnd: 360, groupUpdates: false }, startup: true });
    answers.desktop_settings = saved;
    await page.click('#save');
    await bridge.waitForCalls('desktop_settings', 2);
    await settle(page);

    const [call] = bridge.callsOf('save_desktop_settings');
    assert.deepEqual(call.args, {
      user: 'ann',
      preferences: { zoom: 1.25, mutedUntil: 1893459600, quietEnabled: true, quietStart: 1320, quietEnd: 360, groupUpdates: false, autoUpdates: true },
      startup: true,
    });
    assert.deepEqual(Object.keys(call.args.preferences), Object.keys(PREFERENCES), 'the record keeps its key order');
    assert.deepEqual(await feedbackOf(page), { text: 'Desktop preferences saved.', error: 'false', visible: true });

    // Clean again: the next poll refills the form.
    answers.desktop_settings = settings({ preferences: { quietStart: 1200 } });
    await poll(page, bridge);
    await expectView(page, { '#quiet-start': { value: '20:00' }, '#quiet-enabled': { checked: false } });
  });

  const EQUAL_TIMES = [
    { enabled: true, sent: false },
    { enabled: false, sent: true },
  ];
  for (const { enabled, sent } of EQUAL_TIMES) {
    test(`equal start and end with quiet hours ${enabled ? 'on are refused' : 'off are sent'}`, async (t) => {
      const answers = { desktop_settings: settings({ preferences: { quietEnabled: enabled } }), save_desktop_settings: null };
      const { page, bridge } = await openSettings(t, answers);
      await page.fill('#quiet-start', '09:30');
      await page.fill('#quiet-end', '09:30');
      await page.click('#save');
      await settle(page);
      if (sent) {
        await bridge.waitForCalls('save_desktop_settings', 1);
        assert.equal(bridge.callsOf('save_desktop_settings')[0].args.preferences.quietStart, 570);
      } else {
        assert.equal(bridge.callsOf('save_desktop_settings').length, 0);
        assert.deepEqual(await feedbackOf(page),
          { text: 'Choose different start and end times for quiet hours.', error: 'true', visible: true });
        await expectView(page, { '#account-preferences': { disabled: false } });
      }
    });
  }

  test('the Enter key submits without navigating', async (t) => {
    const answers = { desktop_settings: SNAPSHOT, save_desktop_settings: null };
    const { page, bridge } = await openSettings(t, answers);
    const address = page.url();
    await page.focus('#quiet-end');
    await page.keyboard.press('Enter');
    await bridge.waitForCalls('save_desktop_settings', 1);
    assert.equal(page.url(), address);
  });

  test('an empty time field is refused by the browser before anything is sent', async (t) => {
    const { page, bridge } = await openSettings(t, { desktop_settings: SNAPSHOT, save_desktop_settings: null });
    await page.fill('#quiet-start', '');
    await page.click('#save');
    await settle(page);
    assert.equal(await page.$eval('#quiet-start', (input) => input.validity.valueMissing), true);
    assert.equal(bridge.callsOf('save_desktop_settings').length, 0);
  });

  test('while a save runs the form is locked and not refilled', async (t) => {
    const save = deferred();
    const answers = { desktop_settings: SNAPSHOT, save_desktop_settings: save.promise };
    const { page, bridge } = await openSettings(t, answers);
    await page.click('#save');
    await bridge.waitForCalls('save_desktop_settings', 1);
    await expectView(page, { '#account-preferences': { disabled: true } });

    answers.desktop_settings = settings({ preferences: { quietEnd: 300 } });
    await poll(page, bridge);
    await expectView(page, { '#account-preferences': { disabled: true }, '#quiet-end': { value: '08:00' } });
    await page.evaluate(() => document.getElementById('preferences').requestSubmit());
    await settle(page);
    assert.equal(bridge.callsOf('save_desktop_settings').length, 1, 'no second save');

    save.resolve(null);
    await expectEventually(page, () => document.getElementById('account-preferences').disabled, false);
    await expectView(page, { '#quiet-end': { value: '05:00' } });
  });

  const SAVE_REJECTIONS = [
    { reason: 'Your account changed. Reopen desktop settings.', shown: 'Your account changed. Reopen desktop settings.' },
    { reason: null, shown: 'Preferences could not be saved. Try again.' },
  ];
  for (const { reason, shown } of SAVE_REJECTIONS) {
    test(`a save rejected with ${JSON.stringify(reason)} keeps the edits`, async (t) => {
      const answers = { desktop_settings: SNAPSHOT, save_desktop_settings: rejectWith(reason) };
      const { page, bridge } = await openSettings(t, answers);
      await page.fill('#quiet-end', '06:45');
      await page.click('#save');
      await bridge.waitForCalls('desktop_settings', 2);
      await settle(page);
      assert.deepEqual(await feedbackOf(page), { text: shown, error: 'true', visible: true });
      await expectView(page, { '#quiet-end': { value: '06:45' }, '#account-preferences': { disabled: false } });

      await poll(page, bridge);
      await expectView(page, { '#quiet-end': { value: '06:45' } });
    });
  }

  test('a signed-out page sends nothing', async (t) => {
    const { page, bridge } = await openSettings(t, { desktop_settings: settings({ user: null }), save_desktop_settings: null });
    await page.evaluate(() => document.getElementById('preferences').requestSubmit());
    await settle(page);
    assert.equal(bridge.callsOf('save_desktop_settings').length, 0);
  });
});

describe('first load', () => {
  test('shows the markup until the first reply arrives', async (t) => {
    const first = deferred();
    const { page } = await openSettings(t, { desktop_settings: first.promise });
    await expectView(page, {
      '#connection': { text: 'Connecting to desktop app…' },
      '#unread': { text: 'Checking notification status' },
      '#update-state': { text: 'Checking update configuration…' },
      '#account-preferences': { disabled: true },
      '#quiet-start': { value: '18:00' },
      '#quiet-end': { value: '08:00' },
    });
    first.resolve(settings());
    await textOf(page, '#connection', 'Notifications connected');
  });
});
