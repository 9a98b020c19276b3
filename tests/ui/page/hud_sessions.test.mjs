// The HUD page through its listening sessions: looks per mode, click-to-record against rejected
// commands, the sound cues as built Web Audio nodes, the wave display, and the five looks as
// screenshots over a mid-grey background.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, waitFor } from './harness.mjs';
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
      stopClickable: style('btn-stop-recording').pointerEvents !== 'none',
      globeOpacity: style('hud-globe-container').opacity,
    };
  });

// The notes built so far on the tone context (the first context the page made for cues).
const toneNotes = async () => (await hud.audio()).notes.filter((note) => note.start !== null);
const noteKey = (note) => [note.frequency, note.type];

async function notesAfter(count, what) {
  return waitFor(async () => {
    const notes = await toneNotes();
    return notes.length >= count ? notes : null;
  }, { what });
}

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
      for (const name of ['is-recording', 'is-expanded', 'is-voice-wake', 'is-manual-controls']) assert.equal(after.includes(name), false, name);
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
    await main.click('#btn-signout');
    await waitFor(() => has('hud-root', 'hidden'), { what: 'the HUD to hide' });
    await main.close();
    await fire('listening_stopped', {});
    assert.equal((await shell()).includes('is-recording'), false);
    await notesAfter(4, 'the stop cue');
    await fire('settings_updated', { pushToTalkHotkey: 'Alt+KeyZ' });
    assert.equal(await page().locator('#hud-hotkey').textContent(), 'Alt + Z');
  });
});

describe('sound cues and the wave display', () => {
  test('start and stop cues: notes, wave types, start and stop times and gain ramps', async () => {
    await startSession('push-to-talk');
    await fire('listening_started', { mode: 'push-to-talk' });
    await fire('listening_stopped', {});
    const notes = await notesAfter(4, 'both cues');
    await tick(200);
    assert.equal((await toneNotes()).length, 4, 'an unchanged listening state plays nothing');
    const expected = [
      [659.25, 'triangle', 0, 95, 0.057],
      [830.61, 'triangle', 88, 110, 0.058],
      [783.99, 'sine', 0, 95, 0.052],
      [523.25, 'sine', 92, 155, 0.05],
    ];
    const audio = await hud.audio();
    assert.equal(new Set(notes.map((note) => note.context)).size, 1, 'one tone context');
    assert.equal(audio.contexts[notes[0].context].requested, null, 'at the device rate');
    expected.forEach(([frequency, type, delayMs, durationMs, gain], index) => {
      const note = notes[index];
      const cueStart = notes[index - (delayMs ? 1 : 0)].start;
      const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.004, `${frequency} Hz ${what}: ${a} vs ${b}`);
      assert.deepEqual(noteKey(note), [frequency, type]);
      near(note.start - cueStart, delayMs / 1000, 'delay');
      near(note.frequencyAt, note.start, 'frequency time');
      near(note.stop - note.start, durationMs / 1000 + 0.02, 'stop');
      const [set, rise, fall] = note.gain;
      assert.deepEqual([set[0], set[1], rise[0], rise[1], fall[0], fall[1]], ['setValueAtTime', 0.0001, 'exponentialRampToValueAtTime', gain, 'exponentialRampToValueAtTime', 0.0001]);
      near(set[2], note.start, 'gain start');
      near(rise[2] - note.start, 0.01, 'peak');
      near(fall[2] - note.start, durationMs / 1000, 'fall');
    });
  });

  test('the chime sounds every 30 minutes, whatever the sign-in state', async () => {
    const minute = 60 * 1000;
    await tick(25 * minute);
    assert.equal((await toneNotes()).length, 0);
    await page().evaluate(() => {
      for (const key of Object.keys(localStorage)) if (key.endsWith('-auth-token')) localStorage.removeItem(key);
    });
    for (let i = 0; i < 6 && (await toneNotes()).length === 0; i += 1) await tick(minute);
    const notes = await notesAfter(3, 'the chime');
    assert.deepEqual(notes.map(noteKey), [[349.23, 'square'], [293.66, 'square'], [233.08, 'sine']]);
    await tick(29 * minute);
    assert.equal((await toneNotes()).length, 3, 'not before 30 minutes');
    await tick(2 * minute);
    await notesAfter(6, 'the second chime');
  });

  test('waves move only while listening; the assistant phase raises them by 1.25 at once', async () => {
    const track = () =>
      page().evaluate(() => {
        window.__maxBar = 0;
        window.__frames = 0;
        new MutationObserver((changes) => {
          window.__frames += 1;
          for (const change of changes) window.__maxBar = Math.max(window.__maxBar, parseFloat(change.target.style.height));
        }).observe(document.getElementById('wave-row'), { attributes: true, subtree: true, attributeFilter: ['style'] });
      });
    const read = () => page().evaluate(() => [window.__maxBar, window.__frames, window.__maxBar = 0][0]);
    await track();
    await tick(1000);
    assert.equal(await read(), 0, 'at rest while idle');
    await startSession('conversation');
    await tick(2700);
    const user = await read();
    assert.ok(user > 14 && user <= 16.8, `user phase peak ${user}`);
    await fire('listening_phase', { phase: 'assistant' });
    await tick(2700);
    const assistant = await read();
    assert.ok(assistant > 16.8 && assistant <= 19.8, `assistant phase peak ${assistant}`);
    assert.equal(await page().getAttribute('#wave-row', 'data-phase'), 'assistant');
    await fire('listening_stopped', {});
    await tick(100);
    const heights = await page().$$eval('#wave-row .wave-bar', (bars) => bars.map((bar) => bar.style.height));
    assert.deepEqual(heights, ['7px', '12px', '18px', '14px', '16px', '10px', '7px']);
  });

  test('audio_chunk outside a conversation opens nothing and sends nothing', async () => {
    await startSession('push-to-talk');
    await fire('audio_chunk', 'AAAA');
    await tick(100);
    assert.equal((await hud.audio()).sockets.length, 0);
  });
});

describe('the five looks', () => {
  const grey = () =>
    page().evaluate(async () => {
      document.documentElement.style.background = '#808080';
      document.body.style.background = '#808080';
      await document.fonts.ready;
    });
  const looks = [
    ['hud-idle', async () => {}],
    ['hud-armed', async () => dispatch('hud-bar', 'mouseenter')],
    ['hud-menu-open', async () => dispatch('btn-open-main', 'mouseenter')],
    ['hud-recording', async () => {
      await dispatch('hud-bar', 'mouseenter');
      await dispatch('hud-bar', 'click');
      await startSession('hud-click');
      await tick(500);
    }],
    ['hud-voice', async () => {
      await fire('wake', { source: 'voice' });
      await startSession('conversation');
    }],
  ];
  test('screenshots of the idle, armed, menu, recording and voice looks', async () => {
    for (const [name, reach] of looks) {
      await hud.freshHud();
      await page().setViewportSize({ width: 450, height: 450 });
      await grey();
      await reach();
      await screenshot(page(), name);
    }
  });
});
