// The signed-in main window that the workspace page tests share: the sign-in and backend
// stand-ins, a build of the pages pointed at both, and one browser signed in once per test file.
// The bindings below are live: a test that swaps in a browser of its own is seen by its file.
import { before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { AuthService, BackendService, buildPages, freePort, launchBrowser, serveStatic, waitFor } from './harness.mjs';
import { NATIVE_SETTINGS } from '../nativeSettings.mjs';

export let auth;
export let backend;
export let site;
export let browser;
export let page;
export let consoleLines;
export let user;

export async function createUser(tag) {
  const email = `${tag}-${Date.now()}-${Math.floor(Math.random() * 1e6)}@example.com`;
  const { status, body } = await auth.api('POST', '/auth/v1/signup', { body: { email, password: 'secret-pass', data: { username: tag } } });
  assert.equal(status, 200, JSON.stringify(body));
  return { email, password: 'secret-pass', id: body.user.id };
}

export async function openPage(context = browser.context, path = '/') {
  const opened = context.pages()[0] ?? (await context.newPage());
  opened.on('console', (message) => consoleLines.push(message.text()));
  await opened.goto(`${site.url}${path}`);
  return opened;
}

export async function signIn(on = page, tag = 'user') {
  const user = await createUser(tag);
  await on.waitForSelector('#auth-form');
  await on.fill('#auth-email', user.email);
  await on.fill('#auth-password', user.password);
  await on.click('#auth-submit');
  await on.waitForSelector('#pills-ptt kbd');
  await on.waitForSelector('#auth-container.hidden', { state: 'attached' });
  return user;
}

export const invocations = (cmd) => browser.log.filter((entry) => entry.kind === 'invoke' && entry.cmd === cmd);
export const emits = (name) => browser.log.filter((entry) => entry.kind === 'emit' && entry.event === name);
export const lastSaved = () => invocations('save_settings').at(-1)?.args.settings;
export const status = () => page.textContent('#save-status');
export const waitStatus = (text) => waitFor(async () => (await status()) === text, { what: `status "${text}"` });
export const keycaps = (id) => page.$$eval(`#${id} kbd`, (caps) => caps.map((cap) => cap.textContent));
export const lastToken = () => invocations('set_access_token').at(-1).args.token;

// The stand-ins and the built pages for the file, and one browser signed in once; each test
// starts from a reload with the stored session. A top-level `before` hook starts as soon as it
// is added, beside those added before it, so the whole set-up is one hook: the browser must not
// open the site before it is served.
export function useSignedInWorkspace() {
  before(async () => {
    auth = new AuthService(await freePort());
    await auth.start();
    backend = new BackendService(await freePort(), auth.secret);
    await backend.start();
    site = await serveStatic(buildPages(auth.url, { hostedUrl: backend.url }));
    consoleLines = [];
    browser = await launchBrowser({ permissions: ['clipboard-read', 'clipboard-write'] });
    browser.context.setDefaultTimeout(30000);
    page = await openPage();
    user = await signIn();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    await auth?.stop();
    await site?.close();
  });

  beforeEach(async () => {
    consoleLines = [];
    browser.answers.clear();
    browser.answers.set('get_settings', { value: NATIVE_SETTINGS });
    await page.setViewportSize({ width: 800, height: 630 });
    await page.reload();
    await page.waitForSelector('#pills-ptt kbd');
  });

  afterEach(() => {
    const errors = browser.pageErrors.splice(0).map(String);
    assert.deepEqual(errors, [], 'uncaught errors on the page');
  });
}

// A browser of its own, for a test that starts signed out or with other settings.
export async function ownBrowser(options, run) {
  const shared = { browser, page };
  browser = await launchBrowser(options);
  browser.context.setDefaultTimeout(30000);
  try {
    page = await openPage();
    await run();
    assert.deepEqual(browser.pageErrors.map(String), [], 'uncaught errors on the page');
  } finally {
    await browser.close();
    ({ browser, page } = shared);
  }
}

