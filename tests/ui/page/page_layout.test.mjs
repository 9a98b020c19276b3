// How the two workspace pages lay out in the window's default size and in a large one, measured
// on the built pages in headless Chromium (see workspace_session.mjs for the signed-in window).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, waitFor } from './harness.mjs';
import { browser, page, status, useSignedInWorkspace } from './workspace_session.mjs';

useSignedInWorkspace();

const SIZES = [
  [800, 630],
  [1280, 800],
];

// Waits until the page's running animations and transitions that end have ended, and two frames
// have been drawn since. A busy machine runs them late, and a reading taken meanwhile sees their
// middle: a keycap easing in, a fade that moves the boxes. One that ends may start another, so the
// wait looks again until none runs. The background's shapes move on for as long as the page shows
// and hold nothing the checks read.
const animationsEnded = () =>
  page.evaluate(async () => {
    const background = document.getElementById('hero-bg-container');
    for (;;) {
      const running = document
        .getAnimations()
        .filter(
          (animation) =>
            animation.playState === 'running' &&
            animation.effect?.getComputedTiming().endTime !== Infinity &&
            !background?.contains(animation.effect?.target ?? null),
        );
      if (running.length === 0) break;
      await Promise.all(running.map((animation) => animation.finished.catch(() => {})));
    }
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  });

async function atSize(width, height) {
  // The sign-in's switch to the workspace, which scrolls it to its top, has happened.
  await page.waitForSelector('.nav-btn-active');
  await page.setViewportSize({ width, height });
  await animationsEnded();
}

// The page switch runs on a timer, which a busy machine fires late: wait for it to have shown the
// page, and for its fade to end.
async function showPage(name) {
  await page.click(`[data-nav="${name}"]`);
  await page.waitForFunction(
    (name) =>
      document.querySelector(`[data-nav="${name}"]`)?.classList.contains('nav-btn-active') &&
      !document.getElementById(`page-${name}`).classList.contains('hidden') &&
      !document.querySelector('.app-main').classList.contains('page-transition-out'),
    name,
  );
  await animationsEnded();
}

// A pointer over a card tilts it (and everything on it): rest it in the sidebar's corner, and let
// the card turn back.
async function restPointer() {
  const { height } = page.viewportSize();
  await page.mouse.move(2, height - 2);
  await page.waitForTimeout(600);
}

// The boxes once they hold still: a busy machine draws the page's fade-in and a card's turn back
// from its tilt slowly, and the boxes include the tilt.
async function measureAtRest() {
  await animationsEnded();
  let last = await measure();
  for (let tries = 0; tries < 20; tries++) {
    await page.waitForTimeout(250);
    await animationsEnded();
    const next = await measure();
    if (JSON.stringify(next) === JSON.stringify(last)) return next;
    last = next;
  }
  return last;
}

// Boxes and line counts of the elements the checks name, rounded to whole pixels.
const measure = () =>
  page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left), right: Math.round(r.right) };
    };
    const lines = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
    };
    const byId = (id) => document.getElementById(id);
    const card = byId('btn-capture-wake').closest('.workspace-card');
    return {
      lines: Object.fromEntries(
        [...document.querySelectorAll('.card-caption, .switch-label, #btn-save, #btn-reset, #current-page-title')]
          .filter((element) => element.offsetParent !== null)
          .map((element) => [element.textContent.trim(), lines(element)]),
      ),
      wakeKeycapTops: [...byId('pills-wake').children].map((cap) => box(cap).top),
      switchTops: [...card.querySelectorAll('.switch')].map((s) => box(s).top),
      wakeButton: box(byId('btn-capture-wake')),
      phraseField: box(byId('wake-phrase')),
      main: box(document.querySelector('.app-main')),
      save: box(byId('btn-save')),
      status: box(byId('save-status')),
    };
  });

describe('Voice Workspace layout', () => {
  for (const [width, height] of SIZES) {
    test(`${width}x${height}: labels on one line, the Audio Stack's pairs side by side, the status line in view`, async () => {
      await atSize(width, height);
      // A phrase longer than the placeholder is shown whole.
      await page.fill('#wake-phrase', 'hey zorvane listen');
      const phraseOverflow = await page.$eval('#wake-phrase', (field) => field.scrollWidth - field.clientWidth);
      // The longest text of a capture appears while the page is scrolled to its end.
      await page.$eval('.app-main', (main) => main.scrollTo({ top: main.scrollHeight, behavior: 'instant' }));
      await page.click('#btn-capture-wake');
      // Read at once: the status line clears itself 3,800 ms after a text, which a busy machine
      // can spend on the measuring below.
      const prompt = await status();
      await restPointer();
      const m = await measureAtRest();
      await screenshot(page, `workspace-${width}x${height}`);

      for (const [label, count] of Object.entries(m.lines)) assert.equal(count, 1, `"${label}" on ${count} lines`);
      assert.equal(new Set(m.wakeKeycapTops).size, 1, `wake keycaps in one row: ${m.wakeKeycapTops}`);
      assert.equal(new Set(m.switchTops).size, 1, `the two switches share a row: ${m.switchTops}`);
      assert.equal(m.wakeButton.top, m.phraseField.top, 'the wake chord and the phrase side by side');
      assert.ok(m.wakeButton.right < m.phraseField.left);
      assert.equal(phraseOverflow, 0, 'the phrase fits its field');
      assert.ok(m.status.top >= m.main.top && m.status.bottom <= m.main.bottom, `status ${JSON.stringify(m.status)} inside ${JSON.stringify(m.main)}`);
      assert.ok(m.status.top < m.save.bottom && m.status.bottom > m.save.top, 'the status line beside the buttons');
      assert.equal(prompt, 'Choose 1–3 keys (max 3 for this shortcut). Esc clears, Delete removes last.');
    });
  }

  test('the running capture is ringed while the keycap look keeps its shadow', async () => {
    const looks = async () => {
      await animationsEnded();
      return page.$$eval('.capture-button', (buttons) =>
        buttons.map((button) => {
          const style = getComputedStyle(button);
          const ring = style.outlineStyle === 'none' ? 'none' : `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`;
          return { id: button.id, ring, shadow: style.boxShadow };
        }),
      );
    };
    const idle = await looks();
    await page.click('#btn-capture-hf');
    const capturing = await looks();
    assert.deepEqual(
      capturing.map(({ id, ring }) => [id, ring]),
      [['btn-capture-ptt', 'none'], ['btn-capture-hf', 'solid 2px rgba(255, 255, 255, 0.5)'], ['btn-capture-wake', 'none']],
    );
    assert.deepEqual(capturing.map(({ shadow }) => shadow), idle.map(({ shadow }) => shadow), 'the keycap shadow stays');
    for (const key of ['Escape', 'F8']) await page.keyboard.press(key);
    assert.equal(await status(), 'Hotkey captured.');
    // The keys gave the clicked button the browser's own focus ring; without the focus it is as before.
    await page.evaluate(() => document.activeElement.blur());
    assert.deepEqual(await looks(), idle);
  });
});

describe('History layout', () => {
  // Enough entries for the list to scroll further than the workspace does.
  const entries = () => {
    const now = Date.now();
    const text = 'Ship the quarterly report to the whole team before Friday and copy the finance leads on it.';
    return [
      { id: 'a', text: 'A short one.', createdAt: new Date(now - 3600e3).toISOString(), durationSecs: 90, wordCount: 100 },
      ...Array.from({ length: 5 }, (_, i) => ({ id: `b${i}`, text, createdAt: new Date(now - (i + 1) * 60e3).toISOString(), durationSecs: 5.1, wordCount: 18 })),
    ];
  };

  test('the page opens at its top; its title and each entry\'s metrics keep to one line', async () => {
    browser.answers.set('history_list', { value: entries() });
    for (const [width, height] of SIZES) {
      await atSize(width, height);
      await showPage('shortcuts');
      await page.$eval('.app-main', (main) => main.scrollTo({ top: main.scrollHeight, behavior: 'instant' }));
      if (width === 800) assert.ok((await page.$eval('.app-main', (main) => main.scrollTop)) > 0, 'the workspace scrolls');
      await showPage('history');
      await page.waitForSelector('#history-list .history-item');
      await page.click('#timeframe-trigger');
      await page.click('.timeframe-option[data-value="all"]');
      await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 6);
      await animationsEnded();
      await screenshot(page, `history-${width}x${height}`);

      assert.equal(await page.$eval('.app-main', (main) => main.scrollTop), 0, `${width}x${height}: opened at the top`);
      const title = await page.$eval('#current-page-title', (h1) => [h1.textContent, h1.getBoundingClientRect().height, parseFloat(getComputedStyle(h1).lineHeight)]);
      assert.equal(title[0], 'History & Transcripts');
      assert.ok(title[1] <= title[2] + 1, `${width}x${height}: the title is ${title[1]} px high`);
      const tops = await page.$$eval('#history-list .history-item', (items) =>
        items.map((item) => [...item.querySelectorAll('.history-metric')].map((metric) => Math.round(metric.getBoundingClientRect().top))),
      );
      for (const row of tops) assert.equal(new Set(row).size, 1, `${width}x${height}: metrics at ${row}`);
      await page.click('#timeframe-trigger');
      await page.click('.timeframe-option[data-value="7"]');
    }
    // Back on the workspace, from a scrolled history: its top again.
    await page.$eval('.app-main', (main) => main.scrollTo({ top: main.scrollHeight, behavior: 'instant' }));
    await showPage('shortcuts');
    assert.equal(await page.$eval('.app-main', (main) => main.scrollTop), 0);
  });
});
