'use strict';

// The shell injects its command bridge into the local windows only. Without it
// the page was opened somewhere else and can show, but never call, anything.
const shellCore = window.varnoShell?.core;
const invoke = typeof shellCore?.invoke === 'function' ? shellCore.invoke.bind(shellCore) : undefined;

const POLL_INTERVAL_MS = 3000;
const ACTION_SUCCESS = new Map([
  ['reconnect', 'Reconnecting notifications…'],
  ['test', 'Test sent. System notification settings and Focus or Do Not Disturb still apply.'],
]);

const element = (id) => document.getElementById(id);
const feedbackLine = element('feedback');
const connection = element('connection');
const unread = element('unread');
const zoom = element('zoom');
const version = element('version');
const muteState = element('mute-state');
const form = element('preferences');
const accountPreferences = element('account-preferences');
const quietEnabled = element('quiet-enabled');
const quietStart = element('quiet-start');
const quietEnd = element('quiet-end');
const groupUpdates = element('group-updates');
const startup = element('startup');
const startupNote = element('startup-note');
const autoUpdates = element('auto-updates');
const updateState = element('update-state');
const updateProgress = element('update-progress');
const checkUpdate = element('check-update');
const installUpdate = element('install-update');
const restartNote = element('restart-note');
const accountButtons = [...document.querySelectorAll('[data-account]')];
const actionButtons = [...document.querySelectorAll('[data-action]')];

let snapshot = null;
let dirty = false;
let saving = false;
let initialized = false;

function feedback(message, error = false) {
  feedbackLine.textContent = message;
  feedbackLine.dataset.error = error ? 'true' : 'false';
}

function timeText(minutes) {
  const twoDigits = (value) => String(value).padStart(2, '0');
  return `${twoDigits(Math.floor(minutes / 60))}:${twoDigits(minutes % 60)}`;
}

// Time inputs report "HH:MM" in 24-hour form whatever the system shows.
function minutes(value) {
  const [hour, minute] = value.split(':').map(Number);
  return hour * 60 + minute;
}

function messageOf(reason, fallback) {
  return typeof reason === 'string' ? reason : fallback;
}

function muteText(preferences, alertsPaused) {
  if (preferences.mutedUntil > Date.now() / 1000) {
    const until = new Date(preferences.mutedUntil * 1000);
    return `Muted until ${until.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}`;
  }
  return alertsPaused ? 'Quiet hours are active' : 'Alerts are on';
}

function fillForm(reply) {
  const preferences = reply.preferences;
  quietEnabled.checked = preferences.quietEnabled;
  quietStart.value = timeText(preferences.quietStart);
  quietEnd.value = timeText(preferences.quietEnd);
  groupUpdates.checked = preferences.groupUpdates;
  autoUpdates.checked = preferences.autoUpdates;
  startup.checked = reply.startup;
}

async function refresh() {
  if (!invoke) {
    connection.textContent = 'Desktop app required';
    unread.textContent = 'Open Varno from your system tray or Mac menu bar to use these settings.';
    updateState.textContent = 'Update availability is checked inside the installed app.';
    return;
  }
  let reply;
  try {
    reply = await invoke('desktop_settings', {});
  } catch {
    feedback('Could not load desktop settings. Close this window and try again.', true);
    return;
  }

  const user = reply.user ?? null;
  if (initialized && user !== (snapshot.user ?? null)) {
    dirty = false;
    feedback('Account changed. Preferences have been reloaded.');
  }
  snapshot = reply;

  connection.textContent = reply.connection;
  unread.textContent = reply.unread == null
    ? 'Unread count is unavailable until connected.'
    : `${reply.unread} unread notifications`;
  zoom.textContent = `${Math.round(reply.preferences.zoom * 100)}%`;
  version.textContent = `Version ${reply.version}`;
  muteState.textContent = muteText(reply.preferences, reply.alertsPaused);

  accountPreferences.disabled = user === null || saving;
  for (const button of accountButtons) button.disabled = user === null;
  if (!dirty && !saving) fillForm(reply);

  startup.disabled = reply.startupManaged === true;
  startupNote.textContent = reply.startupManaged
    ? 'Managed by your organization.'
    : 'Keep receiving updates after you sign in to this computer.';
  autoUpdates.disabled = reply.updatesManaged === true || reply.updateConfigured === false;

  updateState.textContent = reply.updatesManaged ? 'Updates are managed by your organization.' : reply.updateMessage;
  checkUpdate.disabled = reply.updatesManaged === true || reply.updateConfigured === false || reply.updateBusy === true;
  checkUpdate.textContent = reply.updateBusy ? 'Checking / downloading…' : 'Check for updates';
  if (reply.updateProgress == null) {
    updateProgress.hidden = true;
  } else {
    updateProgress.value = reply.updateProgress;
    updateProgress.hidden = false;
  }
  installUpdate.disabled = reply.updateBusy === true;
  const installable = reply.updateReady === true && reply.updatesManaged !== true;
  installUpdate.hidden = !installable;
  restartNote.hidden = !installable;

  if (user === null && !initialized) feedback('Sign in to Varno to change account preferences.');
  initialized = true;
}

async function runAction(button) {
  if (!invoke) {
    feedback('This control is available in the installed Varno desktop app.', true);
    return;
  }
  const action = button.dataset.action;
  button.disabled = true;
  try {
    await invoke('desktop_action', { action });
    feedback(ACTION_SUCCESS.get(action) ?? 'Done.');
  } catch (reason) {
    feedback(messageOf(reason, 'The action could not be completed. Try again.'), true);
  }
  button.disabled = false;
  await refresh();
}

async function save(event) {
  event.preventDefault();
  if (!invoke || snapshot?.user == null || saving) return;
  const start = minutes(quietStart.value);
  const end = minutes(quietEnd.value);
  if (quietEnabled.checked && start === end) {
    feedback('Choose different start and end times for quiet hours.', true);
    return;
  }
  saving = true;
  accountPreferences.disabled = true;
  try {
    await invoke('save_desktop_settings', {
      user: snapshot.user,
      preferences: {
        ...snapshot.preferences,
        quietEnabled: quietEnabled.checked,
        quietStart: start,
        quietEnd: end,
        groupUpdates: groupUpdates.checked,
        autoUpdates: autoUpdates.checked,
      },
      startup: startup.checked,
    });
    dirty = false;
    feedback('Desktop preferences saved.');
  } catch (reason) {
    // The form stays dirty, so the user's entries survive the refresh below.
    feedback(messageOf(reason, 'Preferences could not be saved. Try again.'), true);
  }
  saving = false;
  await refresh();
}

for (const button of actionButtons) button.addEventListener('click', () => runAction(button));
form.addEventListener('input', () => {
  dirty = true;
});
form.addEventListener('submit', save);

refresh();
setInterval(() => {
  if (!document.hidden) refresh();
}, POLL_INTERVAL_MS);
