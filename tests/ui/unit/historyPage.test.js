// Calendar arithmetic is checked in a zone with daylight-saving changes.
process.env.TZ = 'America/New_York';

const history = await import('../../../ui/src/main/historyPage.js');

test.each([
  [0, '0ms'],
  [0.4567, '457ms'],
  [0.9996, '1000ms'],
  [0.0005, '1ms'],
  [1, '1.0s'],
  [5, '5.0s'],
  [59.96, '60.0s'],
  [60, '1m'],
  [61.5, '1m 1s'],
  [3600, '1h'],
  [3605, '1h'],
  [3725, '1h 2m'],
  [7322, '2h 2m'],
  [Number.NaN, '0s'],
  [Infinity, '0s'],
  ['12', '0s'],
  [undefined, '0s'],
])('formatDuration(%s) is %s', (seconds, text) => {
  expect(history.formatDuration(seconds)).toBe(text);
});

test.each([
  ['two entries: total words over total minutes', [[30, 50], [90, 100]], '2m', 150, 75],
  ['0 s adds nothing and rates 0', [[0, 40]], '0ms', 40, 0],
  ['missing and null count as 0', [[null, undefined], [undefined, null]], '0ms', 0, 0],
  ['no entries', [], '0ms', 0, 0],
  ['halves round upward', [[60, 0.5]], '1m', 0.5, 1],
])('totals: %s', (_name, rows, time, words, wpm) => {
  const entries = rows.map(([durationSecs, wordCount]) => ({ durationSecs, wordCount }));
  const totals = history.historyTotals(entries);
  expect([history.formatDuration(totals.seconds), totals.words, totals.wpm]).toEqual([time, words, wpm]);
});

test('createdAt as the native side writes it reads to the millisecond', () => {
  const want = Date.UTC(2026, 11, 16, 10, 20, 30, 123);
  for (const text of ['2026-12-16T10:20:30.123+00:00', '2026-12-16T10:20:30.123456+00:00', '2026-12-16T10:20:30.123456789+00:00', '2026-12-16T05:20:30.1239-05:00']) {
    expect(history.parseDateTime(text)?.getTime(), text).toBe(want);
  }
  expect(history.parseDateTime('2026-12-16T10:20:30+00:00').getTime()).toBe(want - 123);
  for (const text of ['yesterday', 'foo 1', '2026-13-01T00:00:00Z', '', '2026-12-16T10:20:30.123+0000', null]) {
    expect(history.parseDateTime(text), String(text)).toBeNull();
  }
});

describe('filters', () => {
  const at = (text, createdAt) => ({ text, createdAt });
  // 20:00 local on 12 March 2026, five days after the change to summer time on 8 March.
  const now = new Date(2026, 2, 12, 20, 0, 0);
  const sevenDaysBack = new Date(2026, 2, 5, 20, 0, 0);

  test('"7 Days" reaches back to the same wall-clock time across the change, not 168 hours', () => {
    expect(now.getTime() - sevenDaysBack.getTime()).toBe(167 * 3600 * 1000);
    const entries = [
      at('at the cut-off', sevenDaysBack.toISOString()),
      at('a millisecond before', new Date(sevenDaysBack.getTime() - 1).toISOString()),
      at('168 hours back', new Date(now.getTime() - 168 * 3600 * 1000).toISOString()),
      at('unreadable', 'last Tuesday'),
    ];
    const shown = (timeframe) => history.filterHistory(entries, { timeframe, search: '', now }).map((e) => e.text);
    expect(shown('7')).toEqual(['at the cut-off']);
    expect(shown('30')).toEqual(['at the cut-off', 'a millisecond before', '168 hours back']);
    expect(shown('all')).toEqual(['at the cut-off', 'a millisecond before', '168 hours back', 'unreadable']);
  });

  test('search ignores case and is not trimmed', () => {
    const entries = [at('Send the REPORT', now.toISOString()), at('report later', now.toISOString())];
    const shown = (search) => history.filterHistory(entries, { timeframe: 'all', search, now }).map((e) => e.text);
    expect(shown('report')).toEqual(['Send the REPORT', 'report later']);
    expect(shown('report ')).toEqual(['report later']);
    expect(shown('')).toEqual(['Send the REPORT', 'report later']);
  });

  test('an unreadable date line shows the raw text', () => {
    expect(history.formatHistoryDate('last Tuesday')).toBe('last Tuesday');
    expect(history.formatHistoryDate('2026-03-12T20:00:00.000+00:00')).not.toBe('2026-03-12T20:00:00.000+00:00');
  });
});

describe('re-rendering after each dictation', () => {
  const entry = (i) => ({ id: String(i), text: `dictation ${i}`, createdAt: new Date().toISOString(), durationSecs: 6, wordCount: 2 });
  let stored;

  beforeEach(() => {
    stored = Array.from({ length: 30 }, (_, i) => entry(i));
    document.body.innerHTML = '<input id="history-search"><div id="history-list"></div><div id="history-empty"></div>';
    window.__VUSK_SHELL__ = { invoke: async (name) => (name === 'history_list' ? stored : null) };
  });

  afterEach(() => {
    delete window.__VUSK_SHELL__;
  });

  test('keeps the items of unchanged entries and builds only the new and changed ones', async () => {
    await history.renderHistory();
    const first = new Map([...document.querySelectorAll('.history-item')].map((item, i) => [stored[stored.length - 1 - i].id, item]));
    for (let n = 0; n < 50; n += 1) {
      stored = [...stored, entry(100 + n)];
      await history.renderHistory();
    }
    stored = stored.map((e) => (e.id === '3' ? { ...e, text: 'corrected' } : e));
    await history.renderHistory();
    const items = [...document.querySelectorAll('.history-item')];
    expect(items).toHaveLength(80);
    expect(items.map((item) => item.querySelector('.history-text').textContent).slice(0, 2)).toEqual(['dictation 149', 'dictation 148']);
    const kept = items.slice(50).filter((item, i) => item === first.get(String(29 - i)));
    expect(kept).toHaveLength(29);
    expect(items.at(-4).querySelector('.history-text').textContent).toBe('corrected');
  });

  test('a dictation inserts its one new item and leaves the others in place', async () => {
    await history.renderHistory();
    const changes = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(document.getElementById('history-list'), { childList: true });
    stored = [...stored, entry(100)];
    await history.renderHistory();
    await new Promise((done) => setTimeout(done, 0));
    observer.disconnect();
    const added = changes.flatMap((record) => [...record.addedNodes]);
    const removed = changes.flatMap((record) => [...record.removedNodes]);
    expect([added.length, removed.length]).toEqual([1, 0]);
    expect(added[0].querySelector('.history-text').textContent).toBe('dictation 100');
    expect(document.querySelector('.history-item')).toBe(added[0]);
  });

  test('formats every date line with one formatter', () => {
    const made = vi.spyOn(Intl, 'DateTimeFormat');
    for (let n = 0; n < 50; n += 1) history.formatHistoryDate(`2026-03-${String(1 + (n % 28)).padStart(2, '0')}T20:00:00.000+00:00`);
    expect(made.mock.calls.length).toBeLessThanOrEqual(1);
    made.mockRestore();
  });
});
