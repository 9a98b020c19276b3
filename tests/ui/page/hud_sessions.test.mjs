// The HUD page through its listening sessions: looks per mode, click-to-record against rejected
// commands, cancel and stop, the menu and sign-out during a session.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { hudPageSuite, signedInSession } from './hud_harness.mjs';

const hud = hudPageSuite();
const { invokes, hudModes, mark, tick, shell, has, dispatch, fire, startSession, holdCommand } = hud;
const page = () => hud.page;

const geometry = () =>
  page().evaluate(() => {
    const style = (id) => getComputedStyle(document.getElementById(id));
    return {
      barWidth: document.getElementById('hud-bar').offsetWidth,
      barOpacity: style('hud-bar').opacity,
      cancelOpacity: style('btn-hud-head').opacity,
      stopOpacity: style('btn-stop-recording').opacity,
      globeOpacity: style('hud-globe-container').opacity,
    };
  });

const { toneNotes, notesAfter } = hud;
const noteKey = (note) => [note.frequency, note.type];

describe('sessions by mode', () => {
  const modes = [
    { mode: 'push-to-talk', manual: false, voice: false, link: false },
    { mode: 'hands-free', manual: true, voice: false, link: false },
    { mode: 'wake-hotkey', manual: false, voice: true, link: false, wake: 'hotkey' },
    { mode: 'conversation', manual: false, voice: true, link: true, wake: 'voice' },
  ];
  for (const item of modes) {
    test(`${item.mode}: recording look, ${item.manual ? 'with' : 'without'} the buttons, ${item.voice ? 'the globe' : 'no globe'}, ${item.link ? 'the link' : 'no link'}`, async () => {
      const from = mark();
      if (item.wake) await fire('wake', { source: item.wake });
      await startSession(item.mode);
      const classes = await shell();
      assert.ok(classes.includes('is-recording') && classes.includes('is-expanded'));
      assert.equal(classes.includes('is-manual-controls'), item.manual);
      assert.equal(classes.includes('is-voice-wake'), item.voice);
      const look = await geometry();
      assert.equal(look.barWidth, item.manual ? 136 : 84);
      assert.equal(look.stopOpacity, item.manual ? '1' : '0');
      assert.equal(look.cancelOpacity, item.manual ? '1' : '0');
      assert.equal(look.globeOpacity, item.voice ? '1' : '0');
      assert.equal(look.barOpacity, item.voice ? '0' : '1');
      assert.deepEqual(hudModes(from), [true]);
      await tick(100);
      assert.equal(invokes(from, 'get_settings').length, item.link ? 1 : 0, 'the link reads the settings');

      await fire('listening_stopped', {});
      const after = await shell();
      // Without transitions the globe is hidden at once, so it stops moving at once.
      for (const name of ['is-recording', 'is-expanded', 'is-voice-wake', 'is-manual-controls', 'globe-moving']) assert.equal(after.includes(name), false, name);
      await tick(300);
      assert.deepEqual(hudModes(from), [true, false]);
    });
  }

  test('hud-click: the look comes before the command; listening_started before or after its answer ends alike', async () => {
    for (const eventFirst of [true, false]) {
      await hud.freshHud();
      const release = holdCommand('hud_start_recording');
      await dispatch('hud-bar', 'mouseenter');
      await dispatch('hud-bar', 'click');
      await waitFor(() => invokes(hud.lastLoad(), 'hud_start_recording').length === 1, { what: 'the start command' });
      assert.ok((await shell()).includes('is-manual-controls'), 'buttons before the answer');
      assert.equal((await geometry()).barWidth, 136);
      await dispatch('hud-bar', 'click');
      await dispatch('hud-bar', 'click');
      if (eventFirst) await startSession('hud-click');
      release({ value: null });
      if (!eventFirst) await startSession('hud-click');
      await tick(10);
      assert.equal(invokes(hud.lastLoad(), 'hud_start_recording').length, 1, 'one start in flight');
      const classes = await shell();
      assert.ok(classes.includes('is-recording') && classes.includes('is-manual-controls') && classes.includes('is-expanded'));
      assert.equal(classes.includes('show-hint'), false);
    }
  });

  test('a rejected start undoes the recording look and keeps the bar expanded and unarmed', async () => {
    hud.browser.answers.set('hud_start_recording', { reject: 'recording is already active' });
    await dispatch('hud-bar', 'mouseenter');
    await dispatch('hud-bar', 'click');
    await waitFor(async () => !(await shell()).includes('is-recording'), { what: 'the look undone' });
    const classes = await shell();
    assert.ok(classes.includes('is-expanded'));
    assert.equal(classes.includes('show-hint'), false);
    const heights = await page().$$eval('#wave-row .wave-bar', (bars) => bars.map((bar) => bar.style.height));
    assert.deepEqual(heights, ['7px', '12px', '18px', '14px', '16px', '10px', '7px']);
  });

  test('stop: the look goes at the click, a rejection brings it back, the stop cue waits for listening_stopped', async () => {
    await dispatch('hud-bar', 'mouseenter');
    await dispatch('hud-bar', 'click');
    await startSession('hud-click');
    await notesAfter(2, 'the start cue');
    const release = holdCommand('hud_stop_recording');
    await dispatch('btn-stop-recording', 'click');
    await waitFor(() => invokes(hud.lastLoad(), 'hud_stop_recording').length === 1, { what: 'the stop command' });
    assert.equal((await shell()).includes('is-recording'), false, 'look off at the click');
    release({ reject: 'no active recording session' });
    await waitFor(async () => (await shell()).includes('is-recording'), { what: 'the look back' });
    assert.equal((await toneNotes()).length, 2, 'no stop cue yet');
    hud.browser.answers.set('hud_stop_recording', { value: null });
    await dispatch('btn-stop-recording', 'click');
    await fire('listening_stopped', {});
    const notes = await notesAfter(4, 'the stop cue');
    assert.deepEqual(notes.slice(2).map(noteKey), [[783.99, 'sine'], [523.25, 'sine']]);
  });

  test('cancel during a hud-click session: one stop cue at the click, cancel_recording sent, a rejection ignored', async () => {
    hud.browser.answers.set('cancel_recording', { reject: 'no active recording session' });
    await dispatch('hud-bar', 'mouseenter');
    await dispatch('hud-bar', 'click');
    await startSession('hud-click');
    await notesAfter(2, 'the start cue');
    const from = mark();
    await dispatch('btn-hud-head', 'click');
    assert.equal(invokes(from, 'cancel_recording').length, 1);
    assert.equal(invokes(from, 'hud_start_recording').length, 0, 'the click stays off the bar');
    const classes = await shell();
    for (const name of ['is-recording', 'is-expanded', 'show-hint']) assert.equal(classes.includes(name), false, name);
    await notesAfter(4, 'the stop cue');
    await fire('listening_stopped', {});
    await tick(500);
    assert.equal((await toneNotes()).length, 4, 'no second stop cue');
  });

  test('a session while the menu is open keeps it open against hovering; its end collapses the bar under it', async () => {
    const from = mark();
    await dispatch('btn-open-main', 'mouseenter');
    await startSession('push-to-talk');
    await dispatch('btn-open-main', 'mouseleave');
    await tick(200);
    assert.ok((await shell()).includes('menu-open'), 'leaving does not close it');
    await fire('listening_stopped', {});
    const classes = await shell();
    assert.ok(classes.includes('menu-open'));
    assert.equal(classes.includes('is-expanded'), false);
    await tick(300);
    assert.deepEqual(hudModes(from), [true, false]);
    await dispatch('document', 'escape');
    assert.equal((await shell()).includes('menu-open'), false);
  });

  test('settings_updated in both payload forms and with an empty chord', async () => {
    for (const [payload, shown] of [
      [{ pushToTalkHotkey: 'Alt+KeyQ', handsFreeHotkey: 'Ctrl+Alt+F', handsFreeEnabled: false }, 'Alt + Q'],
      [{ pushToTalkHotkey: 'Ctrl+Shift+KeyM' }, 'Ctrl + Shift + M'],
      [{ pushToTalkHotkey: '' }, 'Ctrl + Shift'],
      [{}, 'Ctrl + Shift'],
    ]) {
      await fire('settings_updated', payload);
      assert.equal(await page().locator('#hud-hotkey').textContent(), shown);
    }
  });

  test('a session that ends under a resting pointer leaves the bar collapsed until it is re-entered', async () => {
    await dispatch('hud-bar', 'mouseenter');
    await startSession('push-to-talk');
    await fire('listening_stopped', {});
    assert.equal((await shell()).includes('is-expanded'), false);
    await dispatch('hud-bar', 'click');
    assert.ok((await shell()).includes('show-hint'), 'a click arms first');
  });

  test('sign-out in the main window during a session hides the root; the handlers go on working', async () => {
    await hud.freshHud(await signedInSession(hud.auth));
    await startSession('push-to-talk');
    await notesAfter(2, 'the start cue');
    const main = await hud.browser.context.newPage();
    await main.goto(`${hud.site.url}/`);
    await main.click('#profile-trigger');
    // The main window reloads once signed out; closing it while that load commits never returns.
    const reloaded = main.waitForEvent('load');
    await main.click('#btn-signout');
    await waitFor(() => has('hud-root', 'hidden'), { what: 'the HUD to hide' });
    await reloaded;
    await main.close();
    await fire('listening_stopped', {});
    assert.equal((await shell()).includes('is-recording'), false);
    await notesAfter(4, 'the stop cue');
    await fire('settings_updated', { pushToTalkHotkey: 'Alt+KeyZ' });
    assert.equal(await page().locator('#hud-hotkey').textContent(), 'Alt + Z');
  });
});

