// The three-step setup page (index.html), outside the desktop app and against
// a stand-in of the shell's command bridge.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { deferred, expectEventually, openPage, rejectWith, settle, textOf, useBrowser } from './harness.js';

const shared = useBrowser();

const READY_STATE = { name: 'Ann Lee', startAtSignIn: true, startupManaged: false };

// What the page shows of its step machinery.
const stepView = (page) => page.evaluate(() => ({
  shown: [...document.querySelectorAll('.slide')].filter((slide) => !slide.hidden).map((slide) => slide.id),
  current: [...document.querySelectorAll('[data-step]')].map((button) => button.getAttribute('aria-current')),
  complete: [...document.querySelectorAll('[data-step]')].map((button) => button.classList.contains('complete')),
  count: document.getElementById('step-count').textContent,
  hint: !document.getElementById('step-hint').hidden,
  back: !document.getElementById('back').hidden,
  next: document.getElementById('next').textContent,
  nextDisabled: document.getElementById('next').disabled,
  focus: document.activeElement.id || document.activeElement.tagName,
}));

const STEP_VIEWS = [
  { shown: ['welcome'], current: ['step', null, null], complete: [false, false, false], count: '01 / 03', hint: true, back: false, next: 'Continue' },
  { shown: ['workflow'], current: [null, 'step', null], complete: [true, false, false], count: '02 / 03', hint: false, back: true, next: 'Continue' },
  { shown: ['ready'], current: [null, null, 'step'], complete: [true, true, false], count: '03 / 03', hint: false, back: true, next: 'Open my workspace' },
];
const HEADINGS = ['welcome-title', 'workflow-title', 'ready-title'];

async function expectStep(page, index, extra = {}) {
  const view = await stepView(page);
  const { focus, nextDisabled, ...rest } = view;
  assert.deepEqual(rest, STEP_VIEWS[index], `view of step ${index}`);
  if ('focus' in extra) assert.equal(focus, extra.focus, 'focused element');
  if ('nextDisabled' in extra) assert.equal(nextDisabled, extra.nextDisabled, 'next disabled');
}

const errorLine = (page) => page.evaluate(() => {
  const error = document.getElementById('error');
  return error.getClientRects().length > 0 ? error.textContent : null;
});

const goToReady = async (page) => {
  await page.click('#next');
  await page.click('#next');
  await expectStep(page, 2);
};

describe('outside the desktop app', () => {
  test('the three steps can be walked with every control', async (t) => {
    const { page } = await openPage(t, shared, 'index.html');
    await expectStep(page, 0, { focus: 'BODY', nextDisabled: false });
    assert.equal(await page.textContent('#greeting'), 'Welcome to Varno');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('autostart').checked, document.getElementById('autostart').disabled]), [true, false]);

    await page.click('#next');
    await expectStep(page, 1, { focus: HEADINGS[1] });
    await page.click('#next');
    await expectStep(page, 2, { focus: HEADINGS[2] });
    await page.click('#back');
    await expectStep(page, 1, { focus: HEADINGS[1] });
    await page.click('#back');
    await expectStep(page, 0, { focus: HEADINGS[0] });

    await page.click('[data-step="2"]');
    await expectStep(page, 2, { focus: HEADINGS[2] });
    await page.click('[data-step="1"]');
    await expectStep(page, 1);

    const address = page.url();
    await page.click('.wordmark');
    await expectStep(page, 0, { focus: HEADINGS[0] });
    assert.equal(page.url(), address, 'the wordmark must not navigate');
  });

  const ACTIONS = [
    { control: '#next', text: 'Open the installed Varno app to finish desktop setup.' },
    { control: '#test-notification', text: 'Open the installed Varno app to test desktop notifications.' },
    { control: '#notification-settings', text: 'System notification settings are available inside the Varno desktop app.' },
  ];
  for (const { control, text } of ACTIONS) {
    test(`${control} shows its own error`, async (t) => {
      const { page } = await openPage(t, shared, 'index.html');
      await goToReady(page);
      await page.click(control);
      assert.equal(await errorLine(page), text);
      assert.equal(await page.isEnabled(control), true);
      await expectStep(page, 2);
      await page.click('[data-step="1"]');
      assert.equal(await errorLine(page), null, 'a step change hides the error line');
    });
  }

  // Each step of the lookup of the bridge may be missing or wrong.
  const PARTIAL_BRIDGES = [
    ['an empty shell object', () => { window.varnoShell = {}; }],
    ['a shell without core', () => { window.varnoShell = { core: null }; }],
    ['a core without invoke', () => { window.varnoShell = { core: {} }; }],
    ['an invoke that is no function', () => { window.varnoShell = { core: { invoke: 'invoke' } }; }],
  ];
  for (const [name, install] of PARTIAL_BRIDGES) {
    test(`${name} counts as outside the app`, async (t) => {
      const { page } = await openPage(t, shared, 'index.html', { initScript: install });
      await goToReady(page);
      await page.click('#next');
      assert.equal(await errorLine(page), 'Open the installed Varno app to finish desktop setup.');
      assert.equal(await page.textContent('#greeting'), 'Welcome to Varno');
    });
  }
});

describe('in the desktop app', () => {
  const GREETINGS = [
    { name: 'Ann Lee', expected: 'Welcome to Varno, Ann' },
    { name: 'Ann', expected: 'Welcome to Varno, Ann' },
    { name: '', expected: 'Welcome to Varno' },
    { name: ' Ann Lee', expected: 'Welcome to Varno, ' },
    { name: undefined, expected: 'Welcome to Varno' },
  ];
  for (const { name, expected } of GREETINGS) {
    test(`greets ${JSON.stringify(name)} as ${JSON.stringify(expected)}`, async (t) => {
      const state = { name, startAtSignIn: false, startupManaged: false };
      const { page, bridge } = await openPage(t, shared, 'index.html', { answers: { onboarding_state: state } });
      await textOf(page, '#greeting', expected);
      assert.deepEqual(bridge.calls, [{ name: 'onboarding_state', args: {} }]);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('autostart').checked, document.getElementById('autostart').disabled]), [false, false]);
      assert.equal(await page.textContent('.preference span span'), 'Launch quietly when you sign in to this computer.');
      await expectStep(page, 0, { focus: 'BODY' });
    });
  }

  test('a managed start at sign-in is shown, locked and sent as shown', async (t) => {
    const { page, bridge } = await openPage(t, shared, 'index.html', {
      answers: { onboarding_state: { name: 'Ann', startAtSignIn: false, startupManaged: true }, finish_onboarding: deferred().promise },
    });
    await textOf(page, '.preference span span', 'Managed by your organization.');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('autostart').checked, document.getElementById('autostart').disabled]), [false, true]);
    await goToReady(page);
    await page.click('.preference', { force: true });
    assert.equal(await page.isChecked('#autostart'), false, 'a locked switch does not change');
    await page.click('#next');
    await bridge.waitForCalls('finish_onboarding', 1);
    assert.deepEqual(bridge.callsOf('finish_onboarding')[0].args, { startAtSignIn: false });
  });

  test('a finish in progress freezes the steps; success leaves the page busy', async (t) => {
    const finish = deferred();
    const { page, bridge } = await openPage(t, shared, 'index.html', {
      answers: { onboarding_state: READY_STATE, finish_onboarding: finish.promise, test_desktop_notification: null },
    });
    await textOf(page, '#greeting', 'Welcome to Varno, Ann');
    await goToReady(page);
    await page.click('.preference');
    assert.equal(await page.isChecked('#autostart'), false, 'the switch unticks');
    await page.click('#next');
    await bridge.waitForCalls('finish_onboarding', 1);
    assert.deepEqual(bridge.callsOf('finish_onboarding')[0].args, { startAtSignIn: false });

    const busyView = { ...STEP_VIEWS[2], next: 'Opening workspace…' };
    const frozen = async () => {
      const { focus, nextDisabled, ...view } = await stepView(page);
      assert.deepEqual(view, busyView);
      assert.equal(nextDisabled, true);
    };
    await frozen();
    for (const control of ['#back', '[data-step="0"]', '.wordmark']) {
      await page.click(control);
      await frozen();
    }
    await page.click('#next', { force: true });
    assert.equal(bridge.callsOf('finish_onboarding').length, 1, 'no second finish');

    await page.click('#test-notification');
    await textOf(page, '#test-notification', 'Send again');

    finish.resolve(null);
    await settle(page);
    await frozen();
    await page.click('[data-step="1"]');
    await frozen();
  });

  const FINISH_REJECTIONS = [
    { reason: 'Cannot save setup. Check your app data folder.', shown: 'Cannot save setup. Check your app data folder.' },
    { reason: { code: 7 }, shown: 'Setup could not be saved. Try again.' },
    { reason: null, shown: 'Setup could not be saved. Try again.' },
  ];
  for (const { reason, shown } of FINISH_REJECTIONS) {
    test(`a finish rejected with ${JSON.stringify(reason)} shows ${JSON.stringify(shown)}`, async (t) => {
      const { page, bridge } = await openPage(t, shared, 'index.html', {
        answers: { onboarding_state: READY_STATE, finish_onboarding: rejectWith(reason) },
      });
      await textOf(page, '#greeting', 'Welcome to Varno, Ann');
      await goToReady(page);
      await page.click('#next');
      await expectEventually(page, () => document.getElementById('next').textContent, 'Open my workspace');
      assert.equal(await errorLine(page), shown);
      await expectStep(page, 2, { nextDisabled: false });
      assert.deepEqual(bridge.callsOf('finish_onboarding')[0].args, { startAtSignIn: true });

      await page.click('#back');
      await expectStep(page, 1);
      await page.click('#next');
      await page.click('#next');
      await bridge.waitForCalls('finish_onboarding', 2);
    });
  }

  test('a failed state read blocks finishing on every step', async (t) => {
    const { page, bridge } = await openPage(t, shared, 'index.html', {
      answers: { onboarding_state: rejectWith('Sign in again to finish setup') },
    });
    await expectEventually(page, () => document.getElementById('error').textContent,
      'Your session is no longer available. Reopen Varno and sign in again.');
    assert.equal(await errorLine(page), 'Your session is no longer available. Reopen Varno and sign in again.');
    await expectStep(page, 0, { nextDisabled: true });
    assert.equal(await page.textContent('#greeting'), 'Welcome to Varno');
    for (const index of [1, 2, 0, 2]) {
      await page.click(`[data-step="${index}"]`);
      await expectStep(page, index, { nextDisabled: true });
    }
    await page.click('#next', { force: true });
    assert.equal(bridge.callsOf('finish_onboarding').length, 0);
  });

  test('the test button sends, then keeps its result when a later test fails', async (t) => {
    const answers = { onboarding_state: READY_STATE, test_desktop_notification: null };
    const { page, bridge } = await openPage(t, shared, 'index.html', { answers });
    await goToReady(page);
    const sent = 'Test sent. If it did not appear, check system notification settings and Focus or Do Not Disturb.';

    const first = deferred();
    answers.test_desktop_notification = first.promise;
    await page.click('#test-notification');
    await bridge.waitForCalls('test_desktop_notification', 1);
    assert.equal(await page.isDisabled('#test-notification'), true, 'disabled while the call runs');
    assert.equal(await page.isVisible('#test-result'), false, 'an empty result line takes no space');
    first.resolve(null);
    await textOf(page, '#test-result', sent);
    await textOf(page, '#test-notification', 'Send again');
    assert.equal(await page.isEnabled('#test-notification'), true);
    assert.equal(await page.isVisible('#test-result'), true);

    const FAILURES = [
      { reason: 'The desktop could not display a notification', shown: 'The desktop could not display a notification' },
      { reason: 42, shown: 'Could not show the test. Check system notification settings.' },
    ];
    for (const { reason, shown } of FAILURES) {
      answers.test_desktop_notification = rejectWith(reason);
      await page.click('#test-notification');
      await expectEventually(page, () => document.getElementById('error').textContent, shown);
      assert.equal(await errorLine(page), shown);
      assert.equal(await page.textContent('#test-result'), sent);
      assert.equal(await page.textContent('#test-notification'), 'Send again');
      await expectEventually(page, () => document.getElementById('test-notification').disabled, false);
    }
    assert.deepEqual(bridge.callsOf('test_desktop_notification').map((call) => call.args), [{}, {}, {}]);
  });

  test('the notification settings button hides the opener\'s own message', async (t) => {
    const answers = { onboarding_state: READY_STATE, open_notification_settings: null };
    const { page, bridge } = await openPage(t, shared, 'index.html', { answers });
    await goToReady(page);
    await page.click('#notification-settings');
    await bridge.waitForCalls('open_notification_settings', 1);
    await settle(page);
    assert.equal(await errorLine(page), null);

    answers.open_notification_settings = rejectWith('Open your system notification settings.');
    await page.click('#notification-settings');
    await page.click('#notification-settings');
    await bridge.waitForCalls('open_notification_settings', 3);
    await expectEventually(page, () => document.getElementById('error').textContent, 'Open your system settings, then Notifications.');
    assert.equal(await errorLine(page), 'Open your system settings, then Notifications.');
  });
});
