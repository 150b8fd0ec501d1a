'use strict';

// The shell injects its command bridge into the local windows only. Without it
// the page was opened somewhere else and can show, but never call, anything.
const shellCore = window.varnoShell?.core;
const invoke = typeof shellCore?.invoke === 'function' ? shellCore.invoke.bind(shellCore) : undefined;

const slides = [...document.querySelectorAll('.slide')];
const steps = [...document.querySelectorAll('[data-step]')];
const next = document.getElementById('next');
const back = document.getElementById('back');
const error = document.getElementById('error');

const stepCount = document.getElementById('step-count');
const stepHint = document.getElementById('step-hint');
const greeting = document.getElementById('greeting');
const autostart = document.getElementById('autostart');
const autostartDescription = document.querySelector('.preference span span');
const testNotification = document.getElementById('test-notification');
const testResult = document.getElementById('test-result');
const notificationSettings = document.getElementById('notification-settings');
const wordmark = document.querySelector('.wordmark');

let step = 0;
// Set while finish_onboarding runs, and left set after it succeeds: the
// native side hides the window and reloads the page at the next opening.
let busy = false;

function showError(message) {
  error.textContent = message;
  error.hidden = false;
}

function goTo(position, focus = true) {
  if (busy) return;
  step = position;
  slides.forEach((slide, index) => {
    slide.hidden = index !== step;
  });
  steps.forEach((button, index) => {
    if (index === step) button.setAttribute('aria-current', 'step');
    else button.removeAttribute('aria-current');
    button.classList.toggle('complete', index < step);
  });
  stepCount.textContent = `0${step + 1} / 03`;
  stepHint.hidden = step !== 0;
  back.hidden = step === 0;
  next.textContent = step === 2 ? 'Open my workspace' : 'Continue';
  error.hidden = true;
  if (focus) slides[step].querySelector('h1').focus();
}

function messageOf(reason, fallback) {
  return typeof reason === 'string' ? reason : fallback;
}

async function finish() {
  if (!invoke) {
    showError('Open the installed Varno app to finish desktop setup.');
    return;
  }
  busy = true;
  next.disabled = true;
  next.textContent = 'Opening workspace…';
  try {
    await invoke('finish_onboarding', { startAtSignIn: autostart.checked });
  } catch (reason) {
    showError(messageOf(reason, 'Setup could not be saved. Try again.'));
    busy = false;
    next.disabled = false;
    next.textContent = 'Open my workspace';
  }
}

async function sendTest() {
  if (!invoke) {
    showError('Open the installed Varno app to test desktop notifications.');
    return;
  }
  testNotification.disabled = true;
  try {
    await invoke('test_desktop_notification', {});
    testResult.textContent = 'Test sent. If it did not appear, check system notification settings and Focus or Do Not Disturb.';
    testNotification.textContent = 'Send again';
  } catch (reason) {
    showError(messageOf(reason, 'Could not show the test. Check system notification settings.'));
  } finally {
    testNotification.disabled = false;
  }
}

async function openNotificationSettings() {
  if (!invoke) {
    showError('System notification settings are available inside the Varno desktop app.');
    return;
  }
  try {
    await invoke('open_notification_settings', {});
  } catch {
    // The opener's own wording means little to the user; point the way instead.
    showError('Open your system settings, then Notifications.');
  }
}

async function initialize() {
  if (!invoke) return;
  let state;
  try {
    state = await invoke('onboarding_state', {});
  } catch {
    showError('Your session is no longer available. Reopen Varno and sign in again.');
    next.disabled = true;
    return;
  }
  const name = typeof state?.name === 'string' ? state.name : '';
  greeting.textContent = name === '' ? 'Welcome to Varno' : `Welcome to Varno, ${name.split(' ')[0]}`;
  autostart.checked = state?.startAtSignIn === true;
  autostart.disabled = state?.startupManaged === true;
  if (autostart.disabled) autostartDescription.textContent = 'Managed by your organization.';
}

steps.forEach((button) => {
  button.addEventListener('click', () => goTo(Number(button.dataset.step)));
});
wordmark.addEventListener('click', (event) => {
  event.preventDefault();
  goTo(0);
});
back.addEventListener('click', () => goTo(Math.max(step - 1, 0)));
next.addEventListener('click', () => {
  if (busy) return;
  if (step < 2) goTo(step + 1);
  else finish();
});
testNotification.addEventListener('click', sendTest);
notificationSettings.addEventListener('click', openNotificationSettings);

goTo(0, false);
initialize();
