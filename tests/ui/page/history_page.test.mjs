// The History page and its cloud copy, in headless Chromium against the backend stand-in (see
// workspace_session.mjs for the signed-in window the tests share).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cloudCrypto, screenshot, waitFor } from './harness.mjs';
import {
  backend,
  browser,
  consoleLines,
  invocations,
  lastToken,
  ownBrowser,
  page,
  signIn,
  status,
  user,
  useSignedInWorkspace,
} from './workspace_session.mjs';

useSignedInWorkspace();

const DAY = 24 * 3600 * 1000;
const iso = (ms) => new Date(ms).toISOString().replace('Z', '+00:00');

describe('History', () => {
  function localEntries() {
    const now = Date.now();
    return [
      { id: '1', text: 'forty days old', createdAt: iso(now - 40 * DAY), durationSecs: 5, wordCount: 3 },
      { id: '2', text: '<img src=x onerror="window.__injected=1">markup stays text', createdAt: iso(now - 2 * DAY), durationSecs: 30, wordCount: 50 },
      { id: '3', text: 'Emoji 🎤 and\nline break', createdAt: iso(now - DAY).replace(/\.(\d{3})/, '.$1456789'), durationSecs: 90, wordCount: 100 },
      { id: '4', text: `${'W'.repeat(10000)}`, createdAt: 'sometime', durationSecs: 0, wordCount: 1 },
    ];
  }

  const itemTexts = () => page.$$eval('#history-list .history-item .history-text', (items) => items.map((item) => item.textContent));
  const stats = () => page.$$eval(['#stat-time', '#stat-words', '#stat-wpm'].join(','), (els) => els.map((el) => el.textContent));

  async function openHistory(entries = localEntries()) {
    browser.answers.set('history_list', { value: entries });
    await page.click('[data-nav="history"]');
    await page.waitForSelector('#history-list .history-item');
  }

  test('newest first within the timeframe, with metrics and totals; text is never markup', async () => {
    await openHistory();
    assert.deepEqual(await itemTexts(), ['Emoji 🎤 and\nline break', '<img src=x onerror="window.__injected=1">markup stays text']);
    assert.deepEqual(await stats(), ['2m', '150', '75']);
    const metrics = await page.$$eval('#history-list .history-item', (items) => items.map((item) => [...item.querySelectorAll('.history-metric')].map((m) => [...m.children].map((c) => c.textContent).join(' '))));
    assert.deepEqual(metrics, [
      ['description 100 words', 'schedule 1m 30s', 'speed 67 wpm'],
      ['description 50 words', 'schedule 30.0s', 'speed 100 wpm'],
    ]);
    assert.equal(await page.$('#history-list img'), null);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await page.waitForTimeout(600);
    await screenshot(page, 'history');

    await page.click('#timeframe-trigger');
    assert.equal(await page.isVisible('#timeframe-menu'), true);
    await page.click('.timeframe-option[data-value="all"]');
    assert.equal(await page.textContent('#timeframe-label'), 'All Time');
    assert.equal(await page.isHidden('#timeframe-menu'), true);
    await waitFor(async () => (await itemTexts()).length === 4, { what: 'all entries' });
    assert.equal(await page.textContent('#history-list .history-item:first-child .history-date'), 'sometime');
    assert.deepEqual(await stats(), ['2m 5s', '154', '74']);
    const overflow = await page.$eval('.app-main', (main) => main.scrollWidth - main.clientWidth);
    assert.equal(overflow, 0, 'a 10,000-character word is broken, not scrolled sideways');

    await page.click('#timeframe-trigger');
    await page.click('.timeframe-option[data-value="30"]');
    await waitFor(async () => (await itemTexts()).length === 2, { what: '30 days' });

    // The menu closes when the pointer leaves it and on a click elsewhere.
    await page.click('#timeframe-trigger');
    const trigger = await page.locator('#timeframe-trigger').boundingBox();
    await page.mouse.move(trigger.x + trigger.width / 2, trigger.y + trigger.height + 4);
    assert.equal(await page.isVisible('#timeframe-menu'), true, 'the margin under the trigger belongs to the menu');
    await page.mouse.move(trigger.x + trigger.width / 2, 400);
    assert.equal(await page.isHidden('#timeframe-menu'), true);
    await page.click('#timeframe-trigger');
    await page.click('#stat-time');
    assert.equal(await page.isHidden('#timeframe-menu'), true);
  });

  test('search: case ignored, blanks kept; nothing found shows the note and zero totals', async () => {
    await openHistory();
    await page.fill('#history-search', 'EMOJI');
    await waitFor(async () => (await itemTexts()).length === 1, { what: 'search result' });
    await page.fill('#history-search', 'break ');
    await page.waitForSelector('#history-empty:not(.hidden)');
    assert.equal(await page.textContent('#history-empty'), 'Final transcripts appear here after injection.');
    assert.deepEqual(await itemTexts(), []);
    assert.deepEqual(await stats(), ['0ms', '0', '0']);
  });

  test('copy: the text reaches the clipboard and the icon shows a check mark for 2 s', async () => {
    await openHistory();
    const item = page.locator('#history-list .history-item').first();
    await item.hover();
    await item.locator('.history-copy').click();
    const glyph = item.locator('.history-copy .material-symbols-outlined');
    await waitFor(async () => (await glyph.textContent()) === 'check', { what: 'check mark' });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Emoji 🎤 and\nline break');
    await waitFor(async () => (await glyph.textContent()) === 'content_copy', { timeout: 5000, what: 'copy icon back' });

    // A refused write changes nothing.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
    });
    await item.locator('.history-copy').click();
    await page.waitForTimeout(300);
    assert.equal(await glyph.textContent(), 'content_copy');
  });

  test('the clear dialog: Cancel, a failure to try again, then local and cloud wiped', async () => {
    await openHistory();
    const deletes = [];
    page.on('request', (request) => request.method() === 'DELETE' && deletes.push(request.url()));
    await page.click('#btn-history-clear');
    assert.equal(await page.textContent('#modal-container h2'), 'Delete Completely?');
    assert.match(await page.textContent('#modal-container'), /Security Check/);
    await page.waitForTimeout(300);
    await screenshot(page, 'history-clear-dialog');
    await page.click('#cancel-delete');
    assert.equal(await page.isHidden('#modal-container'), true);

    await page.click('#btn-history-clear');
    browser.answers.set('history_clear', { reject: 'remove history: permission denied' });
    await page.click('#confirm-delete');
    await waitFor(async () => (await page.textContent('#confirm-delete')) === 'Error - Try Again', { what: 'retry text' });
    assert.equal(await page.isEnabled('#confirm-delete'), true);
    assert.equal(await page.isVisible('#modal-container'), true);

    browser.answers.delete('history_clear');
    browser.answers.set('history_list', { value: [] });
    await backend.request('POST', '/history/sync', { token: lastToken(), body: JSON.stringify({ entries: [{ localId: '1', text: 'eA==', durationSecs: 1, wordCount: 1, createdAt: 'x' }] }) });
    await page.click('#confirm-delete');
    await page.waitForSelector('#modal-container.hidden', { state: 'attached' });
    assert.equal(await page.isVisible('#history-empty'), true);
    assert.deepEqual(await stats(), ['0ms', '0', '0']);
    assert.deepEqual(deletes, [`${backend.url}/history`]);
    assert.deepEqual((await backend.request('GET', '/history', { token: lastToken() })).body, { entries: [] });
    assert.equal(await page.textContent('#save-status'), 'Workspace Purged.');
    assert.ok(invocations('history_clear').length >= 2);
  });

  // The clear dialog from the History page, confirmed once the local list is to answer empty.
  async function confirmClear() {
    await page.click('#btn-history-clear');
    browser.answers.set('history_list', { value: [] });
    await page.click('#confirm-delete');
  }
  const cloudCopy = async () => (await backend.request('GET', '/history', { token: lastToken() })).body.entries;

  test('a clear during an upload in flight waits for it: the cloud copy it leaves stays empty', async () => {
    const now = Date.now();
    const entries = Array.from({ length: 500 }, (_, i) => ({ id: String(i), text: `entry ${i}`, createdAt: iso(now - i * 1000), durationSecs: 1, wordCount: 2 }));
    await openHistory(entries);
    // A slow network between the page and the cloud: the upload waits until the test lets it go.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let holding = false;
    await page.route('**/history/sync', async (route) => {
      holding = true;
      await held;
      await route.continue();
    });
    try {
      await page.evaluate(() => window.__vuskFire('transcript_final', { text: 'ignored' }));
      await waitFor(() => holding, { what: 'the upload on its way' });
      const clears = invocations('history_clear').length;
      await confirmClear();
      await waitFor(() => invocations('history_clear').length === clears + 1, { what: 'the local clear' });
      release();
      await page.waitForSelector('#modal-container.hidden', { state: 'attached' });
      assert.equal(await status(), 'Workspace Purged.');
      await waitFor(() => consoleLines.some((line) => line.startsWith('Synced and encrypted') || line.startsWith('Sync failed')), { what: 'the sync to end' });
      assert.deepEqual(await cloudCopy(), []);
    } finally {
      release();
      await page.unroute('**/history/sync');
    }
  });

  const notice = () => page.evaluate(() => {
    const box = document.getElementById('history-notice');
    return box.checkVisibility() ? document.getElementById('history-notice-text').textContent : null;
  });

  for (const [what, answer, dismiss] of [
    ['answers 401', (route) => route.fulfill({ status: 401, body: '{"error":"expired"}', headers: { 'Access-Control-Allow-Origin': '*' } }), true],
    ['answers 500', (route) => route.fulfill({ status: 500, body: 'boom', headers: { 'Access-Control-Allow-Origin': '*' } })],
    ['cannot reach the backend', (route) => route.abort('connectionrefused')],
  ]) {
    test(`a cloud delete that ${what}: the local clear stands, the History page says the cloud copy is left`, async () => {
      await backend.request('POST', '/history/sync', { token: lastToken(), body: JSON.stringify({ entries: [{ localId: '1', text: 'eA==', durationSecs: 1, wordCount: 1, createdAt: 'x' }] }) });
      await openHistory();
      await page.route('**/history', (route) => (route.request().method() === 'DELETE' ? answer(route) : route.continue()));
      const clears = invocations('history_clear').length;
      try {
        await confirmClear();
        await page.waitForSelector('#modal-container.hidden', { state: 'attached' });
        assert.equal(await notice(), 'Local history purged. Cloud copy could not be deleted.');
        assert.equal(await status(), 'Workspace Purged.');
        assert.equal(invocations('history_clear').length, clears + 1);
        assert.equal(await page.isVisible('#history-empty'), true);
        assert.equal((await cloudCopy()).length, 1);
        assert.ok(consoleLines.some((line) => line.startsWith('Cloud clear failed:')), consoleLines.join('\n'));
        if (dismiss) {
          // It outlasts the workspace's status line, and goes when dismissed.
          await page.waitForTimeout(4000);
          assert.equal(await notice(), 'Local history purged. Cloud copy could not be deleted.');
          await screenshot(page, 'history-cloud-not-deleted');
          await page.click('#history-notice-dismiss');
          assert.equal(await notice(), null);
        }
      } finally {
        await page.unroute('**/history');
      }
    });
  }

  test('an upload that never answers holds the clear only so long: given up, the delete goes out, and the page says so, also after Cancel', async () => {
    await backend.request('POST', '/history/sync', { token: lastToken(), body: JSON.stringify({ entries: [{ localId: '1', text: 'eA==', durationSecs: 1, wordCount: 1, createdAt: 'x' }] }) });
    await openHistory();
    let holding = false;
    const failed = [];
    page.on('requestfailed', (request) => request.url().endsWith('/history/sync') && failed.push(request.failure()?.errorText));
    // An upload the network takes in and never answers.
    await page.route('**/history/sync', () => {
      holding = true;
    });
    try {
      await page.evaluate(() => window.__vuskFire('transcript_final', { text: 'ignored' }));
      await waitFor(() => holding, { what: 'the upload on its way' });
      await confirmClear();
      // The user gives up on the dialog while it wipes; the clear goes on, and tells its end here.
      await waitFor(async () => (await page.textContent('#confirm-delete')) === 'Wiping Data...', { what: 'wiping' });
      await page.click('#cancel-delete');
      await waitFor(async () => (await notice()) !== null, { timeout: 20000, what: 'the notice' });
      assert.equal(await notice(), 'Local history purged. Cloud copy could not be confirmed deleted.');
      assert.equal(failed.length, 1, 'the upload was given up');
      assert.deepEqual(await cloudCopy(), [], 'the delete went out after it');
      await waitFor(() => consoleLines.some((line) => line.startsWith('Sync failed:')), { what: 'the sync to end' });

      // The next clear starts afresh: the notice goes, and a clear the cloud confirms says nothing more.
      await page.unroute('**/history/sync');
      await page.click('#btn-history-clear');
      await page.click('#confirm-delete');
      await page.waitForSelector('#modal-container.hidden', { state: 'attached' });
      assert.equal(await notice(), null);
      assert.equal(await status(), 'Workspace Purged.');
    } finally {
      await page.unroute('**/history/sync');
    }
  });

  test('transcript_final re-renders, then uploads every entry sealed for this user only', async () => {
    const entries = localEntries();
    browser.answers.set('history_list', { value: entries });
    const uploads = [];
    page.on('request', (request) => request.url().endsWith('/history/sync') && request.method() === 'POST' && uploads.push(request.postData()));
    await page.evaluate(() => window.__vuskFire('transcript_final', { text: 'ignored' }));
    await waitFor(() => consoleLines.some((line) => line === 'Synced and encrypted 4 entries. Cloud has 4 entries.'), { what: 'sync line' });
    assert.equal((await itemTexts()).length, 2, 'the hidden page was rendered too');
    assert.equal(uploads.length, 1);
    const body = JSON.parse(uploads[0]);
    assert.equal(uploads[0], JSON.stringify(body), 'compact JSON');
    assert.deepEqual(body.entries.map(Object.keys), entries.map(() => ['localId', 'text', 'durationSecs', 'wordCount', 'createdAt']));
    assert.deepEqual(cloudCrypto('open', user.id, body.entries.map((e) => e.text)), entries.map((e) => e.text));
    const stored = (await backend.request('GET', '/history', { token: lastToken() })).body.entries;
    assert.deepEqual(stored, body.entries);

    // A render that fails syncs nothing; the list keeps what it showed.
    browser.answers.set('history_list', { reject: 'read history: unreadable' });
    await page.evaluate(() => window.__vuskFire('transcript_final', { text: 'again' }));
    await page.waitForTimeout(800);
    assert.equal(uploads.length, 1);
    assert.equal((await itemTexts()).length, 2);
  });

  test('"7 Days" across a daylight-saving change, in New York with a fixed clock', async () => {
    await ownBrowser({ timezoneId: 'America/New_York' }, async () => {
    // 20:00 local on 12 March 2026, four days after the clocks went forward.
    await browser.context.clock.setFixedTime(new Date('2026-03-13T00:00:00Z'));
    await page.reload();
    await signIn();
    const cutoff = Date.parse('2026-03-06T01:00:00Z'); // 20:00 local on 5 March, still winter time
    await openHistory([
      { id: '1', text: '168 hours back', createdAt: iso(Date.parse('2026-03-13T00:00:00Z') - 168 * 3600 * 1000), durationSecs: 1, wordCount: 1 },
      { id: '2', text: 'a millisecond early', createdAt: iso(cutoff - 1), durationSecs: 1, wordCount: 1 },
      { id: '3', text: 'at the cut-off', createdAt: iso(cutoff), durationSecs: 1, wordCount: 1 },
    ]);
    assert.deepEqual(await itemTexts(), ['at the cut-off']);
    assert.match(await page.textContent('#history-list .history-date'), /Mar 5, 2026.*8:00\s?PM/);
    });
  });
});
