// The Voice Workspace page and the main window's profile menu, in headless Chromium (see
// workspace_session.mjs for the signed-in window the tests share).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, waitFor } from './harness.mjs';
import { NATIVE_SETTINGS } from '../nativeSettings.mjs';
import {
  auth,
  backend,
  browser,
  consoleLines,
  emits,
  invocations,
  keycaps,
  lastSaved,
  ownBrowser,
  page,
  site,
  status,
  useSignedInWorkspace,
  waitStatus,
} from './workspace_session.mjs';

const PROMPT = 'Choose 1–3 keys (max 3 for this shortcut). Esc clears, Delete removes last.';

useSignedInWorkspace();

describe('Voice Workspace', () => {
  test('the form shows the native record; save, its refusals, reset', async () => {
    assert.deepEqual(await keycaps('pills-ptt'), ['Ctrl', 'Shift', '.']);
    assert.deepEqual(await keycaps('pills-hf'), ['Ctrl', 'Alt', 'F']);
    assert.deepEqual(await keycaps('pills-wake'), ['Ctrl', 'Alt', 'A']);
    const checked = (id) => page.isChecked(`#${id}`);
    assert.deepEqual([await checked('hands-free-enabled'), await checked('voice-wake-enabled'), await checked('overlay-enabled')], [true, false, true]);
    assert.equal(await page.inputValue('#wake-phrase'), 'hey zorvane');
    await page.waitForTimeout(900);
    await screenshot(page, 'voice-workspace');

    await page.click('label[for="hands-free-enabled"]');
    await page.fill('#wake-phrase', '  hello there  ');
    const emitted = emits('settings_updated').length;
    await page.click('#btn-save');
    await waitStatus('Saved.');
    assert.deepEqual(lastSaved(), { ...NATIVE_SETTINGS, handsFreeEnabled: false, wakePhrase: 'hello there' });
    assert.deepEqual(emits('settings_updated').slice(emitted).map((e) => e.payload), [{ pushToTalkHotkey: 'Ctrl+Shift+Period' }]);

    // The native refusal shows as it is; an empty one as the fallback text; nothing is announced.
    for (const [reject, shown] of [
      ['Push-to-talk: hotkey "Ctrl" needs a key', 'Push-to-talk: hotkey "Ctrl" needs a key'],
      ['', 'Save failed.'],
    ]) {
      browser.answers.set('save_settings', { reject });
      await page.click('#btn-save');
      await waitStatus(shown);
    }
    browser.answers.set('save_settings', { reject: '' });
    await page.click('#btn-reset');
    await waitStatus('Reset failed.');
    assert.equal(emits('settings_updated').length, emitted + 1);

    browser.answers.delete('save_settings');
    await page.click('#btn-reset');
    await waitStatus('Defaults restored.');
    assert.deepEqual(lastSaved(), {
      apiBaseUrl: backend.url,
      pushToTalkHotkey: 'Ctrl+Shift+Period',
      handsFreeHotkey: 'Ctrl+Alt+F',
      autoApply: true,
      handsFreeEnabled: false,
      voiceWakeEnabled: false,
      overlayEnabled: true,
      wakePhrase: 'hey zorvan',
      wakeHotkey: 'Ctrl+Alt+A',
    });
    assert.equal(await page.inputValue('#wake-phrase'), 'hey zorvan');

    // A blank phrase saves the web default and the field stays blank.
    await page.fill('#wake-phrase', '   ');
    await page.click('#btn-save');
    await waitStatus('Saved.');
    assert.equal(lastSaved().wakePhrase, 'hey zorvan');
    assert.equal(await page.inputValue('#wake-phrase'), '   ');
  });

  test('the overlay switch saves itself 250 ms after its last change, with the whole form', async () => {
    await page.waitForTimeout(500);
    const saves = () => invocations('save_settings').length;
    const before = saves();
    await page.fill('#wake-phrase', 'unsaved edit');
    // Two toggles in one go: one save, with the final position and the unsaved edit.
    await page.evaluate(() => {
      const box = document.getElementById('overlay-enabled');
      box.click();
      box.click();
    });
    const announced = emits('settings_updated').length;
    await waitFor(() => saves() === before + 1, { what: 'one auto-save' });
    await page.waitForTimeout(500);
    assert.equal(saves(), before + 1);
    assert.deepEqual(lastSaved(), { ...NATIVE_SETTINGS, overlayEnabled: true, wakePhrase: 'unsaved edit' });

    await page.click('label[for="overlay-enabled"]');
    await waitFor(() => saves() === before + 2, { what: 'auto-save of a real click' });
    assert.equal(lastSaved().overlayEnabled, false);
    assert.equal(await status(), '');
    assert.equal(emits('settings_updated').length, announced, 'the native save announces it');

    browser.answers.set('save_settings', { reject: 'disk full' });
    await page.click('label[for="overlay-enabled"]');
    await waitFor(() => consoleLines.some((line) => line.startsWith('Failed to auto-save overlay toggle:') && line.includes('disk full')), { what: 'console line' });
    assert.equal(await page.isChecked('#overlay-enabled'), true);
    assert.equal(await status(), '');

    // Switches set by a reset start no auto-save.
    browser.answers.delete('save_settings');
    const beforeReset = saves();
    await page.click('#btn-reset');
    await waitStatus('Defaults restored.');
    await page.waitForTimeout(600);
    assert.equal(saves(), beforeReset + 1);
  });

  test('capture from real key presses; fields and buttons get no key meanwhile', async () => {
    await page.focus('#wake-phrase');
    await page.click('#btn-capture-ptt');
    assert.equal(await status(), PROMPT);
    assert.equal(await page.getAttribute('#btn-capture-ptt', 'aria-pressed'), 'true');
    await page.focus('#wake-phrase');
    for (const key of ['Escape', 'Tab', 'Enter']) await page.keyboard.press(key);
    assert.equal(await status(), 'Selected: Tab+Enter. Add more keys (up to 3) or Save.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'wake-phrase', 'Tab did not move the focus');
    assert.equal(await page.inputValue('#wake-phrase'), 'hey zorvane');
    await page.waitForTimeout(300);
    await screenshot(page, 'voice-workspace-capturing');

    // A save in the middle sends the partial chord, and the capture goes on.
    await page.click('#btn-save');
    await waitStatus('Saved.');
    assert.equal(lastSaved().pushToTalkHotkey, 'Tab+Enter');
    assert.equal(await page.getAttribute('#btn-capture-ptt', 'aria-pressed'), 'true');

    for (const key of ['Escape', 'Control', 'Alt', 'KeyK']) await page.keyboard.press(key);
    assert.equal(await status(), 'Hotkey captured.');
    assert.deepEqual(await keycaps('pills-ptt'), ['Ctrl', 'Alt', 'K']);
    assert.equal(await page.getAttribute('#btn-capture-ptt', 'aria-pressed'), 'false');
    await page.focus('#wake-phrase');
    await page.keyboard.type('ok');
    assert.equal(await page.inputValue('#wake-phrase'), 'hey zorvaneok', 'keys reach the page again');
  });

  test('three columns from 1024 px, two from 640 px, one below; cards of a row equally high', async () => {
    const layout = () =>
      page.$$eval('.workspace-card', (cards) => cards.map((card) => {
        const box = card.getBoundingClientRect();
        return [Math.round(box.top), Math.round(box.height)];
      }));
    for (const [width, rows] of [[1100, 1], [800, 2], [639, 3]]) {
      await page.setViewportSize({ width, height: 900 });
      await page.waitForTimeout(700);
      const boxes = await layout();
      assert.equal(new Set(boxes.map(([top]) => top)).size, rows, `${width}: ${JSON.stringify(boxes)}`);
      const firstRow = boxes.filter(([top]) => top === boxes[0][0]);
      assert.equal(new Set(firstRow.map(([, height]) => height)).size, 1, `${width}: ${JSON.stringify(boxes)}`);
    }
  });
});

describe('main window', () => {
  test('the pointer goes from the pill up to the profile menu without closing it; labels stay on one line', async () => {
    await page.click('#profile-trigger');
    const pill = await page.locator('#profile-trigger').boundingBox();
    const menu = await page.locator('#profile-menu').boundingBox();
    const x = pill.x + pill.width / 2;
    // Every point between the pill and the menu belongs to one of them.
    const uncovered = await page.evaluate(({ x, from, to }) => {
      const trigger = document.getElementById('profile-trigger');
      const list = document.getElementById('profile-menu');
      const gaps = [];
      for (let y = from; y >= to; y -= 1) {
        const hit = document.elementFromPoint(x, y);
        if (!trigger.contains(hit) && !list.contains(hit)) gaps.push(y);
      }
      return gaps;
    }, { x, from: Math.floor(pill.y + 2), to: Math.ceil(menu.y + menu.height - 2) });
    assert.deepEqual(uncovered, []);
    // A slow pointer: it rests above the pill for longer than the pill's 100 ms.
    await page.mouse.move(x, pill.y + pill.height / 2);
    await page.mouse.move(x, pill.y - 3, { steps: 4 });
    await page.waitForTimeout(250);
    assert.equal(await page.isVisible('#profile-menu'), true);
    await page.mouse.move(x, menu.y + menu.height / 2, { steps: 4 });
    await page.waitForTimeout(250);
    assert.equal(await page.isVisible('#profile-menu'), true);
    await screenshot(page, 'profile-menu');

    const lines = (selector) =>
      page.$eval(selector, (element) => {
        const range = document.createRange();
        range.selectNodeContents(element);
        return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
      });
    assert.equal(await lines('#btn-change-password > span:last-child'), 1);
    await page.click('#btn-change-password');
    assert.equal(await lines('#submit-password'), 1);
    await page.fill('#new-password', 'another-pass');
    await page.fill('#confirm-new-password', 'another-pass');
    await page.click('#submit-password');
    await waitStatus('Security credentials updated.');
    assert.equal(await page.isVisible('#save-status'), true);
  });

  test('after the confirmation road, Enter in the workspace re-sends nothing and the menu still opens', async () => {
    await auth.start({ AUTH_CONFIRM_EMAIL: '1' });
    try {
      await ownBrowser({}, async () => {
      const email = `confirm-${Date.now()}@example.com`;
      await page.waitForSelector('#auth-form');
      await page.click('#auth-toggle');
      for (const [id, value] of [['auth-username', 'cora'], ['auth-email', email], ['auth-password', 'secret-pass'], ['auth-confirm-password', 'secret-pass']]) {
        await page.fill(`#${id}`, value);
      }
      await page.click('#auth-submit');
      await page.waitForSelector('#auth-finish');
      const mail = await waitFor(() => auth.mails().find((m) => m.to === email), { what: 'confirmation mail' });
      const link = new URL(mail.action_link);
      assert.equal((await auth.api('GET', link.pathname + link.search)).status, 303);

      // The other window signs in; this one finds the shared session with its button.
      const other = await browser.context.newPage();
      await other.goto(`${site.url}/index.html`);
      await other.waitForSelector('#auth-form');
      await other.fill('#auth-email', email);
      await other.fill('#auth-password', 'secret-pass');
      await other.click('#auth-submit');
      await other.waitForSelector('#pills-ptt kbd');
      await other.close();

      await page.click('#auth-finish');
      await page.waitForSelector('#pills-ptt kbd');
      const secrets = () => invocations('set_session_secret').filter((e) => e.page === '/').length;
      await waitFor(() => secrets() === 1, { what: 'hand-over' });
      const count = browser.log.filter((e) => e.page === '/' && e.kind === 'invoke').length;
      await page.keyboard.press('Enter');
      await page.waitForTimeout(800);
      assert.equal(browser.log.filter((e) => e.page === '/' && e.kind === 'invoke').length, count);
      await page.click('#profile-trigger');
      assert.equal(await page.isVisible('#profile-menu'), true);
      assert.equal(await page.textContent('#profile-name'), 'cora');
      });
    } finally {
      await auth.start();
    }
  });
});

