// The HUD's sound cues: short notes on one Web Audio context.
//
// A new context in the program's web view reports "suspended" and starts running on its own a few
// hundred ms later, with no gesture; its clock stands still meanwhile. A note scheduled then would
// wait or be dropped depending on the engine, so every cue waits (bounded) for a running clock and
// schedules its notes from that moment. Right after that start the sound server has not taken the
// first output yet: a cue that had to wait begins a little later, so its first note is heard whole.
//
// Asking the context to resume can hold the page's thread for hundreds of ms on a busy machine,
// running context or not (the web view starts its audio output there). So the clock is read only
// after that request, and a cue's notes are laid out together with no request between them: a
// time read before it would be in the past by then, and a note whose stop time has passed is never
// heard.
import { CHIME_INTERVAL_MS, hud } from './state.js';

const RUNNING_WAIT_MS = 2000;
const FIRST_OUTPUT_LEAD_S = 0.15;

let toneContext = null;

export function getToneContext() {
  if (!toneContext) {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return null;
    toneContext = new Context();
  }
  return toneContext;
}

// Resolves once `context` runs, or after `limitMs` (a context that never runs stays silent).
export function whenRunning(context, limitMs = RUNNING_WAIT_MS) {
  if (!context || context.state === 'running') return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      context.removeEventListener('statechange', check);
      resolve();
    };
    const check = () => {
      if (context.state === 'running' || context.state === 'closed') done();
    };
    const timer = setTimeout(done, limitMs);
    context.addEventListener('statechange', check);
    context.resume?.().then(check, () => {});
  });
}

// Resolves true when the context was not running yet and had to be waited for.
export async function resumeToneContext() {
  const context = getToneContext();
  if (!context) return false;
  if (context.state === 'running') return false;
  if (context.state === 'suspended') {
    try {
      await context.resume();
    } catch {
      // A refused resume leaves the wait below to its limit.
    }
  }
  await whenRunning(context);
  return true;
}

function askToResume(context) {
  context.resume?.().catch(() => {});
}

export function playTone(frequency, durationMs, options = {}) {
  const context = getToneContext();
  if (!context) return;
  askToResume(context);
  scheduleNote(context, frequency, durationMs, options, context.currentTime);
}

// One note `delayMs` after the context time `from`.
function scheduleNote(context, frequency, durationMs, { delayMs = 0, gain = 0.06, type = 'sine' }, from) {
  const start = from + delayMs / 1000;
  const end = start + durationMs / 1000;
  const peak = Math.min(0.2, Math.max(0.0001, gain));
  const oscillator = context.createOscillator();
  const envelope = context.createGain();
  oscillator.type = type;
  oscillator.frequency.setValueAtTime(frequency, start);
  envelope.gain.setValueAtTime(0.0001, start);
  envelope.gain.exponentialRampToValueAtTime(peak, start + 0.01);
  envelope.gain.exponentialRampToValueAtTime(0.0001, end);
  oscillator.connect(envelope);
  envelope.connect(context.destination);
  oscillator.start(start);
  oscillator.stop(end + 0.02);
}

export const CUES = Object.freeze({
  start: [
    [659.25, 95, { gain: 0.057, type: 'triangle', delayMs: 0 }],
    [830.61, 110, { gain: 0.058, type: 'triangle', delayMs: 88 }],
  ],
  stop: [
    [783.99, 95, { gain: 0.052, type: 'sine', delayMs: 0 }],
    [523.25, 155, { gain: 0.05, type: 'sine', delayMs: 92 }],
  ],
  chime: [
    [349.23, 55, { gain: 0.048, type: 'square', delayMs: 0 }],
    [293.66, 55, { gain: 0.045, type: 'square', delayMs: 220 }],
    [233.08, 380, { gain: 0.036, type: 'sine', delayMs: 420 }],
  ],
});

// The audio clock may move between two reads, so a cue's notes share one start time.
function playCue(notes, leadS = 0) {
  const context = getToneContext();
  if (!context) return;
  askToResume(context);
  const from = context.currentTime + leadS;
  for (const [frequency, duration, options] of notes) scheduleNote(context, frequency, duration, options, from);
}

export const playStartCue = (leadS) => playCue(CUES.start, leadS);
export const playStopCue = (leadS) => playCue(CUES.stop, leadS);
export const playPeriodicChime = (leadS) => playCue(CUES.chime, leadS);

// Resumes the context first, so the cue's notes are laid out on a running clock.
export function playCueWhenReady(play) {
  resumeToneContext()
    .then((started) => play(started ? FIRST_OUTPUT_LEAD_S : 0))
    .catch((error) => console.error(error));
}

export function startPeriodicChime() {
  if (hud.chimeTimer !== null) clearInterval(hud.chimeTimer);
  hud.chimeTimer = setInterval(() => playCueWhenReady(playPeriodicChime), CHIME_INTERVAL_MS);
}
