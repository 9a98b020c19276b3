// The HUD page's sound cues as built Web Audio nodes, the wave display, and the five looks as
// screenshots over a mid-grey background.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, waitFor } from './harness.mjs';
import { hudPageSuite } from './hud_harness.mjs';

const hud = hudPageSuite();
const { tick, dispatch, fire, startSession, has } = hud;
const page = () => hud.page;

const { toneNotes, notesAfter } = hud;
const noteKey = (note) => [note.frequency, note.type];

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

  test('a resume request that holds the page for 300 ms costs a cue none of its notes', async () => {
    // In the program's web view, asking the audio context to resume can hold the page's thread for
    // hundreds of ms on a busy machine, running context or not. A note laid out on a clock read
    // before that request would start in the past and, 95 ms long, end before it is ever played.
    await startSession('push-to-talk');
    await fire('listening_started', { mode: 'push-to-talk' });
    await fire('listening_stopped', {});
    await notesAfter(4, 'the cues on a running context');
    await page().evaluate(() => {
      const resume = window.AudioContext.prototype.resume;
      window.AudioContext.prototype.resume = function () {
        const until = this.currentTime + 0.3;
        for (let spins = 0; this.currentTime < until && spins < 1e9; spins += 1);
        return resume.call(this);
      };
    });
    await fire('listening_started', { mode: 'push-to-talk' });
    await fire('listening_stopped', {});
    const notes = (await notesAfter(8, 'both cues after held resumes')).slice(4);
    assert.ok(notes.every((note) => note.running), 'the context ran, so its clock moved while the page was held');
    for (const note of notes) {
      assert.ok(note.start >= note.startCalledAt - 0.003,
        `${note.frequency} Hz laid out for ${note.start.toFixed(3)} s, in the past when started at ${note.startCalledAt.toFixed(3)} s`);
    }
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

  // The assistant phase comes with the voice look, whose globe hides the bar: the waves hold still
  // behind it rather than have the page laid out and drawn every frame for bars no one sees.
  test('waves move only while listening and the bar is in sight; behind the globe they hold still', async () => {
    const track = () =>
      page().evaluate(() => {
        window.__maxBar = 0;
        window.__frames = 0;
        new MutationObserver((changes) => {
          window.__frames += 1;
          for (const change of changes) window.__maxBar = Math.max(window.__maxBar, parseFloat(change.target.style.height));
        }).observe(document.getElementById('wave-row'), { attributes: true, subtree: true, attributeFilter: ['style'] });
      });
    const read = () => page().evaluate(() => [[window.__maxBar, window.__frames], (window.__maxBar = 0), (window.__frames = 0)][0]);
    await track();
    await tick(1000);
    assert.deepEqual(await read(), [0, 0], 'at rest while idle');
    await startSession('hands-free');
    await tick(2700);
    const [user, moving] = await read();
    assert.ok(user > 14 && user <= 16.8, `user phase peak ${user}`);
    assert.ok(moving > 20, `frames drawn ${moving}`);
    await fire('listening_phase', { phase: 'assistant' });
    await tick(100);
    assert.ok(await has('hud-shell', 'is-voice-wake'));
    await read();
    await tick(2700);
    assert.deepEqual(await read(), [0, 0], 'the bar behind the globe holds still');
    assert.equal(await page().getAttribute('#wave-row', 'data-phase'), 'assistant');
    await fire('listening_stopped', {});
    await tick(100);
    const heights = await page().$$eval('#wave-row .wave-bar', (bars) => bars.map((bar) => bar.style.height));
    assert.deepEqual(heights, ['7px', '12px', '18px', '14px', '16px', '10px', '7px']);

    // A conversation starts behind the globe: its waves never move.
    await read();
    await fire('wake', { source: 'voice' });
    await startSession('conversation');
    await tick(2700);
    assert.ok((await read())[1] <= 1, 'at most the first frame of a conversation');
    await fire('listening_stopped', {});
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
