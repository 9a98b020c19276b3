// The built main window page in headless Chromium against the local sign-in stand-in, with the
// app shell's page interface replaced by a recorder.
import { describe, test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  AuthService,
  buildPages,
  freePort,
  launchBrowser,
  screenshot,
  serveStatic,
  sessionCalls,
  waitFor,
} from './harness.mjs';

let auth;
let site;
let browser;
let page;

const uniqueEmail = (tag) => `${tag}-${Date.now()}-${Math.floor(Math.random() * 1e6)}@example.com`;

async function createUser(tag, password = 'secret-pass', username = 'ann') {
  const email = uniqueEmail(tag);
  const { status, body } = await auth.api('POST', '/auth/v1/signup', { body: { email, password, data: { username } } });
  assert.equal(status, 200, JSON.stringify(body));
  return { email, password, id: body.user?.id ?? body.id, username };
}

async function openMain() {
  const opened = browser.context.pages()[0] ?? (await browser.context.newPage());
  await opened.goto(`${site.url}/`);
  return opened;
}

const text = (selector) => page.locator(selector).innerText();

async function fillCard(fields) {
  for (const [id, value] of Object.entries(fields)) await page.fill(`#${id}`, value);
}

async function signInThroughCard(user) {
  await page.waitForSelector('#auth-form');
  await fillCard({ 'auth-email': user.email, 'auth-password': user.password });
  await page.click('#auth-submit');
}

const calls = (options) => sessionCalls(browser.log, options);
const lastToken = (list) => list.filter((c) => c.startsWith('token:')).at(-1)?.slice('token:'.length);

async function waitForCalls(count, options) {
  return waitFor(() => (calls(options).length >= count ? calls(options) : null), { what: `${count} session calls` });
}

before(async () => {
  auth = new AuthService(await freePort());
  await auth.start();
  site = await serveStatic(buildPages(auth.url));
});

after(async () => {
  await auth?.stop();
  await site?.close();
});

beforeEach(async () => {
  browser = await launchBrowser();
  page = await openMain();
});

afterEach(async () => {
  const errors = browser.pageErrors.map(String);
  await browser.close();
  assert.deepEqual(errors, [], 'uncaught errors on the page');
});

describe('sign-in card', () => {
  test('start without a session: the card over a blurred workspace, one empty token', async () => {
    await page.waitForSelector('#auth-form');
    await waitForCalls(2);
    assert.deepEqual(calls(), ['load', 'token:']);
    assert.equal(await text('#auth-submit'), 'CONTINUE');
    assert.match(await page.getAttribute('#app', 'class'), /blur-\[40px\]/);
    await page.waitForTimeout(800);
    await screenshot(page, 'sign-in-card');
    await page.click('#auth-toggle');
    await page.waitForSelector('#auth-confirm-password');
    assert.equal(await text('#auth-submit'), 'REGISTER');
    await page.waitForTimeout(300);
    await screenshot(page, 'sign-up-card');
  });

  test('the web view validates the fields before anything is sent', async () => {
    const requests = [];
    page.on('request', (request) => request.url().startsWith(auth.url) && requests.push(request.url()));
    await page.waitForSelector('#auth-form');
    await page.click('#auth-submit');
    const emptyMessage = await page.evaluate(() => document.getElementById('auth-email').validationMessage);
    assert.ok(emptyMessage.length > 0);
    assert.equal(await text('#auth-error'), emptyMessage.toUpperCase());
    assert.equal(await page.evaluate(() => document.activeElement.id), 'auth-email');

    await fillCard({ 'auth-email': 'not-an-address', 'auth-password': 'x' });
    await page.press('#auth-password', 'Enter');
    const badAddress = await page.evaluate(() => document.getElementById('auth-email').validationMessage);
    assert.notEqual(badAddress, emptyMessage);
    assert.equal(await text('#auth-error'), badAddress.toUpperCase());
    assert.deepEqual(requests, []);
  });

  test('a wrong password shows the service message and leaves the card usable', async () => {
    const user = await createUser('wrong');
    await signInThroughCard({ ...user, password: 'not-the-password' });
    await page.waitForSelector('#auth-error:not(.hidden)');
    assert.equal(await page.textContent('#auth-error'), 'Invalid login credentials');
    assert.equal(await page.isEnabled('#auth-submit'), true);
    assert.equal(await text('#auth-submit'), 'CONTINUE');
    assert.deepEqual(calls(), ['load', 'token:']);
  });

  test('service down, or a native command rejecting with a bare text, shows the texts', async () => {
    const user = await createUser('down');
    await auth.stop();
    try {
      await signInThroughCard(user);
      await page.waitForSelector('#auth-error:not(.hidden)');
      assert.ok((await page.textContent('#auth-error')).length > 0);
      assert.equal(await page.isEnabled('#auth-submit'), true);
    } finally {
      await auth.start();
    }
    browser.answers.set('set_authenticated', { reject: 'not allowed yet' });
    await page.click('#auth-submit');
    await waitFor(async () => (await page.textContent('#auth-error')) === 'An unexpected security error occurred.', { what: 'fallback text' });
    assert.equal(await text('#auth-submit'), 'CONTINUE');
  });
});

describe('the session hand-over', () => {
  test('sign in, start with the stored session, then log out', async () => {
    const user = await createUser('roads', 'secret-pass', 'zelda');
    await waitForCalls(2);
    await signInThroughCard(user);
    const signedIn = await waitForCalls(6);
    const token = lastToken(signedIn);
    assert.deepEqual(signedIn, ['load', 'token:', `token:${token}`, 'authenticated:true', `secret:${user.id}`, `token:${token}`]);
    assert.equal((await auth.api('GET', '/auth/v1/user', { token })).status, 200);
    await page.waitForSelector('#auth-container.hidden', { state: 'attached' });
    assert.equal(await page.textContent('#profile-name'), 'zelda');
    assert.equal(await page.textContent('#profile-avatar'), 'Z');
    assert.equal(await text('#current-page-title'), 'VOICE WORKSPACE');
    await page.waitForTimeout(900);
    await screenshot(page, 'workspace');

    // Reload: the stored session is handed over without the card.
    const from = browser.log.length;
    await page.reload();
    const restored = await waitFor(() => {
      const list = calls({ from });
      return list.filter((c) => c.startsWith('token:')).length >= 2 ? list : null;
    }, { what: 'stored session hand-over' });
    assert.equal(restored[0], 'load');
    const authenticated = restored.indexOf('authenticated:true');
    const secret = restored.indexOf(`secret:${user.id}`);
    assert.ok(authenticated > 0 && secret > authenticated, restored.join(' '));
    assert.ok(restored.slice(secret + 1).some((c) => c.startsWith('token:ey')), restored.join(' '));
    assert.equal(await page.isHidden('#auth-form'), true);

    // Logout: token cleared first, then signed out natively, then the page reloads to the card.
    const beforeLogout = browser.log.length;
    await page.click('#profile-trigger');
    await page.click('#btn-signout');
    await page.waitForSelector('#auth-form');
    const loggedOut = calls({ from: beforeLogout });
    assert.deepEqual(loggedOut.slice(0, 4), ['token:', 'authenticated:false', 'load', 'token:']);
    assert.ok(!loggedOut.some((c) => c.startsWith('secret:')));
    assert.equal((await auth.api('GET', '/auth/v1/user', { token })).status, 403);
  });

  test('sign up with a session at once goes the way of a sign-in; mismatched passwords send nothing', async () => {
    await page.waitForSelector('#auth-form');
    await page.click('#auth-toggle');
    const email = `fresh-${Date.now()}@example.com`;
    await fillCard({ 'auth-username': 'newbie', 'auth-email': email, 'auth-password': 'secret-1', 'auth-confirm-password': 'secret-2' });
    await page.click('#auth-submit');
    await waitFor(async () => (await page.textContent('#auth-error')) === 'Passwords do not match', { what: 'mismatch text' });
    await page.fill('#auth-confirm-password', 'secret-1');
    await page.click('#auth-submit');
    const list = await waitForCalls(6);
    const token = lastToken(list);
    const { body: me } = await auth.api('GET', '/auth/v1/user', { token });
    assert.deepEqual(list, ['load', 'token:', `token:${token}`, 'authenticated:true', `secret:${me.id}`, `token:${token}`]);
    assert.equal(me.user_metadata.username, 'newbie');
    assert.equal(await page.textContent('#profile-name'), 'newbie');
  });

  test('the sidebar shows from 768 px on; page switches fade in their own time', async () => {
    const user = await createUser('layout');
    await signInThroughCard(user);
    await waitForCalls(6);
    assert.equal(await page.isVisible('#app-sidebar'), true);
    await page.setViewportSize({ width: 767, height: 630 });
    assert.equal(await page.isVisible('#app-sidebar'), false);
    await page.setViewportSize({ width: 768, height: 630 });
    assert.equal(await page.isVisible('#app-sidebar'), true);

    // The classes the main area goes through are recorded in the page: read afterwards, the
    // fade-out may already be over on a busy machine.
    await page.evaluate(() => {
      const main = document.querySelector('.app-main');
      window.__mainClasses = [];
      new MutationObserver(() => window.__mainClasses.push(main.className)).observe(main, { attributeFilter: ['class'] });
    });
    await page.click('[data-nav="history"]');
    const hiddenFlag = (id) => page.evaluate((i) => document.getElementById(i).classList.contains('hidden'), id);
    await page.waitForFunction(() => !document.getElementById('page-history').classList.contains('hidden'));
    const seen = await page.evaluate(() => window.__mainClasses);
    const fadeOut = seen.findIndex((name) => name.includes('page-transition-out'));
    assert.ok(fadeOut >= 0 && seen.slice(fadeOut).some((name) => name.includes('page-transition-in')),
      `the old page fades out, then the new one in: ${JSON.stringify(seen)}`);
    assert.equal(await hiddenFlag('page-shortcuts'), true);
    assert.equal(await text('#current-page-title'), 'HISTORY & TRANSCRIPTS');
    assert.equal(await hiddenFlag('history-controls'), false);
    assert.match(await page.getAttribute('[data-nav="history"]', 'class'), /nav-btn-active/);
    assert.doesNotMatch(await page.getAttribute('[data-nav="shortcuts"]', 'class'), /nav-btn-active/);
    await page.waitForFunction(() => !document.querySelector('.app-main').className.includes('page-transition'));

    await page.evaluate(() => window.__vuskFire('open_shortcuts', {}));
    await page.waitForFunction(() => !document.getElementById('page-shortcuts').classList.contains('hidden'));
    assert.equal(await hiddenFlag('page-history'), true);
    assert.equal(await hiddenFlag('history-controls'), true);
  });

  test('refreshed tokens reach the native side, also from the other window', async () => {
    const user = await createUser('refresh');
    await auth.start({ AUTH_ACCESS_TOKEN_TTL: '20' });
    try {
      await signInThroughCard(user);
      const list = await waitForCalls(6);
      const first = list[2].slice('token:'.length);
      const handed = lastToken(list);
      assert.equal((await auth.api('GET', '/auth/v1/user', { token: handed })).status, 200);
      // A token this short-lived is renewed as soon as the page asks for the session.
      assert.notEqual(handed, first);

      const from = browser.log.length;
      const hud = await browser.context.newPage();
      await hud.goto(`${site.url}/hud.html`);
      // The other window may first pass on the stored token, then its renewal.
      const renewed = await waitFor(() => {
        const tokens = calls({ from }).filter((c) => c.startsWith('token:')).map((c) => c.slice('token:'.length));
        return tokens.find((t) => t !== handed) ?? null;
      }, { what: 'a renewed token from the other window' });
      assert.equal((await auth.api('GET', '/auth/v1/user', { token: renewed })).status, 200);
      assert.equal(sessionCalls(browser.log, { from, page: '/hud.html' }).filter((c) => c !== 'load').length, 0, 'the HUD sends no session command');
      assert.ok(browser.log.slice(from).some((e) => e.page === '/hud.html' && e.kind === 'load'));
    } finally {
      await auth.start();
    }
  });
});

describe('e-mail confirmation and auth links', () => {
  before(() => auth.start({ AUTH_CONFIRM_EMAIL: '1' }));
  after(() => auth.start());

  async function signUpAwaitingConfirmation(username) {
    await page.waitForSelector('#auth-form');
    await page.click('#auth-toggle');
    const email = uniqueEmail(username);
    await fillCard({ 'auth-username': username, 'auth-email': email, 'auth-password': 'secret-pass', 'auth-confirm-password': 'secret-pass' });
    await page.click('#auth-submit');
    await page.waitForSelector('#auth-finish');
    return waitFor(() => auth.mails().find((mail) => mail.to === email), { what: 'confirmation mail' });
  }

  test('the verify panel: no session command, one check per Enter, then the token-hash link', async () => {
    const mail = await signUpAwaitingConfirmation('verifier');
    assert.equal(mail.redirect_to, 'zorvane://auth-callback');
    await page.waitForTimeout(300);
    await screenshot(page, 'verify-panel');
    assert.deepEqual(calls(), ['load', 'token:']);

    await page.keyboard.press('Enter');
    await waitFor(async () => (await text('#auth-finish')).includes('NOT CONFIRMED YET — CHECK AGAIN'), { what: 'not confirmed' });
    await waitFor(async () => (await text('#auth-finish')).includes('ALREADY VERIFIED? ENTER WORKSPACE'), { timeout: 5000, what: 'label back' });
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    assert.match(await text('#auth-finish'), /ALREADY VERIFIED/);

    // The query's token hash wins over tokens in the fragment.
    const from = browser.log.length;
    await page.evaluate(
      (link) => window.__vuskFire('deep-link://new-url', [link]),
      `zorvane://auth-callback?token=${mail.token_hash}&type=signup#access_token=bogus&refresh_token=bogus`,
    );
    // Done once the reloaded page has handed over its stored session too.
    const list = await waitFor(() => {
      const got = calls({ from });
      const reloaded = got.indexOf('load');
      return reloaded > 0 && got.includes('authenticated:true', reloaded) && got.filter((c) => c.startsWith('token:ey')).length >= 2 ? got : null;
    }, { timeout: 30000, what: 'auth link hand-over' });
    const token = list[0].slice('token:'.length);
    const { body: me } = await auth.api('GET', '/auth/v1/user', { token });
    assert.deepEqual(list.slice(0, 4), [`token:${token}`, `secret:${me.id}`, 'authenticated:true', 'load']);
    assert.ok(list.includes('authenticated:true', 4), 'the reloaded page starts with the stored session');
    await page.waitForSelector('#auth-container.hidden', { state: 'attached' });
  });

  test('a fragment link of a foreign scheme is taken up the same way', async () => {
    const mail = await signUpAwaitingConfirmation('fragment');
    const { status, headers } = await auth.api('GET', new URL(mail.action_link).pathname + new URL(mail.action_link).search);
    assert.equal(status, 303);
    const link = headers.get('location').replace(/^zorvane:\/\//, 'Other-App+1.x://');
    const from = browser.log.length;
    await page.evaluate((l) => window.__vuskFire('deep-link://new-url', [l]), link);
    const list = await waitFor(() => {
      const got = calls({ from });
      return got.includes('load') ? got : null;
    }, { what: 'reload after the link' });
    assert.match(list[0], /^token:ey/);
    assert.match(list[1], /^secret:/);
    assert.equal(list[2], 'authenticated:true');
  });

  test('broken links change nothing and show nothing', async () => {
    await page.waitForSelector('#auth-form');
    await waitForCalls(2);
    await page.evaluate(() =>
      window.__vuskFire('deep-link://new-url', [
        'no link at all',
        'zorvane://auth-callback?token=deadbeef&type=signup',
        'zorvane://auth-callback#access_token=only-access',
        'zorvane://auth-callback#access_token=abc&refresh_token=def',
        'zorvane://auth-callback?type=signup',
        42,
        null,
      ]),
    );
    await page.evaluate(() => window.__vuskFire('deep-link://new-url', 'not a list'));
    await page.waitForTimeout(1500);
    assert.deepEqual(calls(), ['load', 'token:']);
    assert.equal(await page.isHidden('#auth-error'), true);
    assert.equal(await page.isVisible('#auth-form'), true);
  });
});

describe('workspace tools', () => {
  test('the change-password dialog checks its fields and sends one change per Enter', async () => {
    const user = await createUser('password');
    await signInThroughCard(user);
    await waitForCalls(6);
    const puts = [];
    page.on('request', (request) => request.method() === 'PUT' && puts.push(request.url()));
    for (let i = 0; i < 3; i += 1) {
      if (i > 0) await page.click('#cancel-password');
      await page.click('#profile-trigger');
      await page.click('#btn-change-password');
      assert.equal(await page.isHidden('#profile-menu'), true);
    }
    await page.fill('#new-password', 'short');
    await page.fill('#confirm-new-password', 'short');
    await page.click('#submit-password');
    assert.equal(await page.textContent('#password-error'), 'Minimum 6 characters required');
    await page.fill('#new-password', 'longer-one');
    await page.press('#confirm-new-password', 'Enter');
    assert.equal(await page.textContent('#password-error'), 'Passwords do not match');
    await page.fill('#confirm-new-password', user.password);
    await page.fill('#new-password', user.password);
    await page.press('#new-password', 'Enter');
    await waitFor(async () => (await page.textContent('#password-error')).length > 0 && puts.length === 1, { what: 'refusal' });
    assert.equal(await page.textContent('#password-error'), 'New password should be different from the old password.');
    await page.fill('#new-password', 'brand-new-pass');
    await page.fill('#confirm-new-password', 'brand-new-pass');
    await page.press('#new-password', 'Enter');
    await page.waitForSelector('#modal-container.hidden', { state: 'attached' });
    assert.equal(puts.length, 2);
    const { status } = await auth.api('POST', '/auth/v1/token?grant_type=password', { body: { email: user.email, password: 'brand-new-pass' } });
    assert.equal(status, 200);

    await page.click('#profile-trigger');
    await page.click('#btn-change-password');
    await page.click('#cancel-password');
    assert.equal(await page.isHidden('#modal-container'), true);
  });

  test('the profile menu hides on an outside click and when the pointer leaves', async () => {
    const user = await createUser('menu');
    await signInThroughCard(user);
    await waitForCalls(6);
    await page.click('#profile-trigger');
    assert.equal(await page.isVisible('#profile-menu'), true);
    await page.click('#current-page-title');
    assert.equal(await page.isHidden('#profile-menu'), true);
    await page.click('#profile-trigger');
    await page.mouse.move(600, 300);
    // The menu hides a moment after the pointer leaves the trigger, on the page's own timer.
    await page.waitForSelector('#profile-menu', { state: 'hidden', timeout: 5000 });
  });

  test('glass panels tilt under the pointer and settle when it leaves', async () => {
    await page.waitForSelector('#auth-form');
    await page.waitForTimeout(800);
    const panel = page.locator('#auth-container > .glass-panel');
    const transform = () => panel.evaluate((element) => element.style.transform);
    const angles = async () => {
      const match = /rotateX\((-?[\d.]+)deg\) rotateY\((-?[\d.]+)deg\) scale3d\(([\d.]+)/.exec(await transform());
      return match.slice(1).map(Number);
    };
    const box = await panel.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    assert.deepEqual(await angles(), [0, 0, 1.05]);

    await page.mouse.move(5, 5);
    await panel.evaluate((element) => {
      element.style.transition = 'none';
      element.style.transform = '';
    });
    // Near the top left corner (the very corner lies outside the rounded outline): the top edge
    // leans away, towards 15 degrees each way.
    const rest = await panel.boundingBox();
    const [dx, dy] = [30, 30];
    await page.mouse.move(rest.x + dx, rest.y + dy);
    const [rx, ry] = await angles();
    assert.ok(Math.abs(rx - (dy / rest.height - 0.5) * -30) < 0.2, `${rx}`);
    assert.ok(Math.abs(ry - (dx / rest.width - 0.5) * 30) < 0.2, `${ry}`);
    assert.ok(rx > 10 && ry < -10);

    // Moving between elements of the same panel keeps the tilt; leaving it resets.
    await page.hover('#auth-email');
    await page.hover('#auth-password');
    assert.notEqual((await angles())[2], 1);
    await page.mouse.move(2, 2);
    assert.equal(await transform(), 'perspective(1200px) rotateX(0deg) rotateY(0deg) scale3d(1, 1, 1)');
  });
});
