// The built HUD page in headless Chromium, with the page interface and the Web Audio nodes
// recorded and the page's timers on a controlled clock.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { hudPageSuite } from './hud_harness.mjs';

const hud = hudPageSuite();
const { invokes, hudModes, windowOps, emits, mark, lastLoad, tick, shell, has, dispatch, freshHud } = hud;
const page = () => hud.page;

describe('start-up', () => {
  test('signed in: the root shows, the hint holds the chord, the bars rest, nothing is resized', async () => {
    assert.equal(await has('hud-root', 'hidden'), false);
    await waitFor(() => page().locator('#hud-hotkey').textContent(), { what: 'the hint' });
    assert.equal(await page().locator('#hud-hotkey').textContent(), 'Ctrl + Shift + .');
    const heights = await page().$$eval('#wave-row .wave-bar', (bars) => bars.map((bar) => bar.style.height));
    assert.deepEqual(heights, ['7px', '12px', '18px', '14px', '16px', '10px', '7px']);
    assert.deepEqual(hudModes(0), []);
    const order = hud.browser.log.filter((e) => e.kind === 'invoke').map((e) => e.cmd);
    assert.equal(order[0], 'get_hud_hotkey');
  });

  test('no session: the root is hidden and nothing is set up; a sign-in in the main window sets it up once', async () => {
    await freshHud(null);
    assert.equal(await has('hud-root', 'hidden'), true);
    assert.equal(invokes(lastLoad(), 'get_hud_hotkey').length, 0);
    const main = await hud.browser.context.newPage();
    await main.goto(`${hud.site.url}/`);
    await main.fill('#auth-email', hud.session.user.email);
    await main.fill('#auth-password', 'secret-pass');
    await main.click('#auth-submit');
    await waitFor(async () => !(await has('hud-root', 'hidden')), { what: 'the HUD to show' });
    await waitFor(() => invokes(lastLoad(), 'get_hud_hotkey').length === 1, { what: 'one set-up' });
    await main.close();
  });

  test('the hint falls back to get_settings, then to Ctrl+Shift', async () => {
    for (const [answers, shown] of [
      [{ get_hud_hotkey: { reject: 'no hotkeys' }, get_settings: { value: { pushToTalkHotkey: 'Alt+KeyK' } } }, 'Alt + K'],
      [{ get_hud_hotkey: { reject: 'no hotkeys' }, get_settings: { reject: 'no settings' } }, 'Ctrl + Shift'],
    ]) {
      await freshHud(hud.session, answers);
      await waitFor(async () => (await page().locator('#hud-hotkey').textContent()) === shown, { what: `hint ${shown}` });
    }
  });
});

describe('pointer, arming and the menu', () => {
  test('entering the bar arms it at once; leaving disarms after 80 ms and shrinks the window 300 ms later', async () => {
    const from = mark();
    await dispatch('hud-bar', 'mouseenter');
    assert.ok((await shell()).includes('show-hint'));
    assert.ok(await has('hud-bar', 'is-expanded'));
    assert.deepEqual(hudModes(from), [true]);
    assert.equal(invokes(from, 'get_hud_hotkey').length, 1, 'a fresh chord on every arming');
    await dispatch('hud-bar', 'mouseleave');
    await tick(79);
    assert.ok((await shell()).includes('show-hint'));
    await tick(2);
    assert.equal((await shell()).includes('show-hint'), false);
    assert.equal(await has('hud-bar', 'is-expanded'), false);
    await tick(298);
    assert.deepEqual(hudModes(from), [true]);
    await tick(3);
    assert.deepEqual(hudModes(from), [true, false]);
  });

  test('re-entering within 80 ms keeps it armed; re-expanding within 300 ms never asks for the compact size', async () => {
    const from = mark();
    await dispatch('hud-bar', 'mouseenter');
    await dispatch('hud-bar', 'mouseleave');
    await tick(50);
    await dispatch('hud-bar', 'mouseenter');
    await tick(200);
    assert.ok((await shell()).includes('show-hint'));
    await dispatch('hud-bar', 'mouseleave');
    await tick(100);
    assert.equal((await shell()).includes('show-hint'), false);
    await tick(150);
    await dispatch('hud-bar', 'mouseenter');
    await tick(1000);
    assert.deepEqual(hudModes(from), [true, true], 'only expansions, one per change of the look');
  });

  // The window grows around a pointer resting on the bar: the web view hit-tests the pointer's
  // old place in the window against the new layout, and the bar seems left from where the pointer
  // last moved. Each case: whether the page's size changed since that motion, whether the leave
  // comes from that place, and whether the bar is disarmed 80 ms later.
  test('a leave made up by the window resizing under the resting pointer keeps the bar armed; any other disarms it', async () => {
    const at = (type, target, x, y) =>
      page().evaluate(([kind, id, clientX, clientY]) => {
        document.getElementById(id).dispatchEvent(new MouseEvent(kind, { clientX, clientY, bubbles: kind === 'mousemove' }));
      }, [type, target, x, y]);
    const size = page().viewportSize();
    for (const { resized, samePlace, disarmed } of [
      { resized: true, samePlace: true, disarmed: false },
      { resized: true, samePlace: false, disarmed: true },
      { resized: false, samePlace: true, disarmed: true },
    ]) {
      await freshHud();
      const from = mark();
      await dispatch('hud-bar', 'mouseenter');
      await at('mousemove', 'hud-bar', 40, 25);
      if (resized) await page().setViewportSize({ width: size.width + 100, height: size.height + 100 });
      await at('mouseleave', 'hud-bar', samePlace ? 40 : 225, samePlace ? 25 : 443);
      await tick(81);
      const what = `resized ${resized}, from the same place ${samePlace}`;
      assert.equal((await shell()).includes('show-hint'), !disarmed, what);
      assert.equal(await has('hud-bar', 'is-expanded'), !disarmed, what);
      await tick(301);
      assert.deepEqual(hudModes(from), disarmed ? [true, false] : [true], what);
    }
    await page().setViewportSize(size);
  });

  // Each case: steps from an idle page, then the look and the commands expected.
  const cases = [
    { name: 'a click on the unarmed bar arms it', steps: [['hud-bar', 'click']], hint: true, expanded: true, starts: 0 },
    { name: 'a click on the armed bar starts a recording', steps: [['hud-bar', 'mouseenter'], ['hud-bar', 'click']], hint: false, expanded: true, starts: 1, manual: true },
    { name: 'the caret opens the menu on hover', steps: [['btn-open-main', 'mouseenter']], menu: true, expanded: true },
    { name: 'leaving the caret closes the menu after 150 ms', steps: [['btn-open-main', 'mouseenter'], ['btn-open-main', 'mouseleave'], 151], menu: false, expanded: false },
    { name: 'moving from the caret into the menu keeps it open', steps: [['btn-open-main', 'mouseenter'], ['btn-open-main', 'mouseleave'], 100, ['hud-menu', 'mouseenter'], 500], menu: true, expanded: true },
    { name: 'leaving the menu closes it after 150 ms', steps: [['btn-open-main', 'mouseenter'], ['hud-menu', 'mouseenter'], ['hud-menu', 'mouseleave'], 149], menu: true, expanded: true },
    { name: 'a caret click toggles the menu', steps: [['btn-open-main', 'click'], ['btn-open-main', 'click']], menu: false, expanded: false },
    { name: 'an outside click closes the menu', steps: [['btn-open-main', 'mouseenter'], ['document', 'click']], menu: false, expanded: false },
    { name: 'Escape closes the menu', steps: [['btn-open-main', 'mouseenter'], ['document', 'escape']], menu: false, expanded: false },
    { name: 'a bar click with the menu open closes it and neither arms nor records', steps: [['btn-open-main', 'mouseenter'], ['hud-bar', 'click']], menu: false, hint: false, expanded: false, starts: 0 },
    { name: 'opening the menu drops the hint of an armed bar', steps: [['hud-bar', 'mouseenter'], ['btn-open-main', 'mouseenter']], menu: true, hint: false, expanded: true },
    { name: 'the pointer cannot arm the bar while the menu is open', steps: [['btn-open-main', 'mouseenter'], ['hud-bar', 'mouseenter']], menu: true, hint: false, expanded: true },
  ];
  for (const item of cases) {
    test(item.name, async () => {
      const from = mark();
      for (const step of item.steps) {
        if (typeof step === 'number') await tick(step);
        else await dispatch(...step);
      }
      const classes = await shell();
      if (item.menu !== undefined) {
        assert.equal(classes.includes('menu-open'), item.menu, 'menu-open');
        assert.equal(await has('btn-open-main', 'active'), item.menu, 'caret active');
      }
      if (item.hint !== undefined) assert.equal(classes.includes('show-hint'), item.hint, 'show-hint');
      assert.equal(classes.includes('is-expanded'), item.expanded, 'is-expanded');
      if (item.starts !== undefined) assert.equal(invokes(from, 'hud_start_recording').length, item.starts, 'starts');
      if (item.manual) assert.ok(classes.includes('is-manual-controls') && classes.includes('is-recording'));
    });
  }

  test('the Settings entry shows, focuses and tells the main window, or hides it when visible', async () => {
    let from = mark();
    await dispatch('btn-open-main', 'mouseenter');
    await dispatch('btn-configure', 'click');
    await waitFor(() => emits(from).length === 1, { what: 'open_shortcuts' });
    assert.deepEqual(windowOps(from), ['show', 'focus']);
    assert.deepEqual(emits(from).map((e) => [e.event, e.payload]), [['open_shortcuts', {}]]);
    assert.equal((await shell()).includes('menu-open'), false);
    from = mark();
    await dispatch('btn-configure', 'click');
    await waitFor(() => windowOps(from).length === 1, { what: 'hide' });
    assert.deepEqual(windowOps(from), ['hide']);
    assert.equal(emits(from).length, 0);
  });
});

describe('markup', () => {
  test('the bar and the caret carry their own classes; pointer events come from the style sheet', async () => {
    const looks = () =>
      page().$$eval('#hud-bar, #btn-open-main', (elements) => elements.map((element) => [element.className, getComputedStyle(element).pointerEvents]));
    assert.deepEqual(await looks(), [
      ['hud-bar liquid-glass', 'auto'],
      ['hud-caret-btn liquid-glass', 'none'],
    ]);
    await dispatch('hud-bar', 'mouseenter');
    assert.deepEqual(await looks(), [
      ['hud-bar liquid-glass is-expanded', 'auto'],
      ['hud-caret-btn liquid-glass', 'auto'],
    ]);
  });
});
