// Shared set-up of the browser tests: one headless Chromium per test file, a
// fresh browser context per test, and a stand-in for the desktop shell's
// command bridge that records every call and answers as each test says.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { repoRoot, startServer } from './server.js';

export const screenshotDir = join(repoRoot, 'test-output', 'pages');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const WAIT_MS = 5000;

// Thrown by an answer to make the page's call reject with `value`.
export class Rejection {
  constructor(value) {
    this.value = value;
  }
}
export const rejectWith = (value) => () => {
  throw new Rejection(value);
};

// A promise that a test settles by hand, for calls that must stay outstanding.
export function deferred() {
  let resolve;
  const promise = new Promise((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

class MockBridge {
  constructor(answers) {
    this.answers = answers;
    this.calls = [];
    this.waiters = [];
  }

  async handle(name, args) {
    this.calls.push({ name, args });
    for (const waiter of this.waiters) waiter();
    const answer = this.answers[name];
    if (answer === undefined) return { ok: false, error: `no answer for ${name}` };
    try {
      const value = await (typeof answer === 'function' ? answer(args) : answer);
      return { ok: true, value: value ?? null };
    } catch (thrown) {
      if (thrown instanceof Rejection) return { ok: false, error: thrown.value };
      throw thrown;
    }
  }

  callsOf(name) {
    return this.calls.filter((call) => call.name === name);
  }

  async waitForCalls(name, count) {
    const reached = () => this.callsOf(name).length >= count;
    if (reached()) return;
    await new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`expected ${count} ${name} call(s), saw ${this.callsOf(name).length}`)), WAIT_MS);
      this.waiters.push(() => {
        if (reached()) {
          clearTimeout(timer);
          done();
        }
      });
    });
  }
}

// Starts the server and the browser around the tests of one file.
export function useBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await startServer();
    shared.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

/**
 * Opens `path` in a new context. `answers` maps command names to replies (a
 * value, or a function of the arguments returning a value or a promise, or
 * throwing a Rejection); without `answers` the page gets no bridge at all.
 * `initScript` runs before the page's own script. `clock` installs a paused
 * fake clock at that time, so page timers run only when a test moves it.
 * Every content security policy violation and every uncaught page error fails
 * the test.
 */
export async function openPage(t, shared, path, { answers, initScript, viewport, clock, locale = 'en-US', timezoneId = 'UTC', media } = {}) {
  const context = await shared.browser.newContext({ viewport: viewport ?? { width: 1040, height: 780 }, locale, timezoneId });
  const page = await context.newPage();
  const violations = [];
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.exposeFunction('__reportViolation', (text) => violations.push(text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__reportViolation(`${event.violatedDirective} blocked ${event.blockedURI || 'inline'} in ${event.sourceFile}:${event.lineNumber}`);
    });
  });

  let bridge = null;
  if (answers) {
    bridge = new MockBridge(answers);
    await page.exposeFunction('__varnoBridge', (name, args) => bridge.handle(name, args));
    await page.addInitScript(() => {
      window.varnoShell = {
        core: {
          async invoke(name, args) {
            const reply = await window.__varnoBridge(name, args);
            if (reply.ok) return reply.value;
            throw reply.error;
          },
        },
      };
    });
  }
  if (initScript) await page.addInitScript(initScript);
  if (media) await page.emulateMedia(media);
  if (clock) {
    await page.clock.install({ time: clock });
    await page.clock.pauseAt(clock.getTime() + 1000);
  }

  t.after(async () => {
    await context.close();
    assert.deepEqual(violations, [], 'content security policy violations');
    assert.deepEqual(pageErrors, [], 'uncaught page errors');
  });

  await page.goto(`${shared.server.origin}/${path}`);
  return { page, bridge, violations };
}

// Polls until `read` in the page gives `expected`, then compares for a clear message.
export async function expectEventually(page, read, expected, arg) {
  const deadline = Date.now() + WAIT_MS;
  let actual;
  for (;;) {
    actual = await page.evaluate(read, arg);
    if (JSON.stringify(actual) === JSON.stringify(expected) || Date.now() > deadline) break;
    await new Promise((done) => setTimeout(done, 25));
  }
  assert.deepEqual(actual, expected);
}

export const textOf = (page, selector, expected) =>
  expectEventually(page, (s) => document.querySelector(s)?.textContent, expected, selector);

// Lets the page run what is queued (a message round trip, which the fake clock
// leaves alone), so a test can check that something did not happen.
export const settle = (page) => page.evaluate(() => new Promise((done) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => done();
  channel.port2.postMessage(0);
}));

export function screenshotPath(name) {
  mkdirSync(screenshotDir, { recursive: true });
  return join(screenshotDir, `${name}.png`);
}
