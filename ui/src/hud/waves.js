// The seven-bar wave display, driven by the display's frame callback while a session runs.
//
// In the voice look the bar has faded out behind the globe, and bars that no one can see would
// still have the page laid out and drawn every frame: the display holds still then, and goes on
// when the bar is back in sight.
import { el } from './state.js';

export const REST_PROFILE = Object.freeze([7, 12, 18, 14, 16, 10, 7]);

let waveFrame = 0;
// The held display's next frame, while the bar cannot be seen.
let heldFrame = null;

export function resetWaveBars() {
  el.waveBars().forEach((bar, index) => {
    bar.style.height = `${REST_PROFILE[index % REST_PROFILE.length]}px`;
  });
}

// One bar's height at `elapsed` ms: a sine per bar, neighbours 0.42 rad apart, and a little noise.
export function waveHeight(elapsed, index, assistant, noise) {
  const gain = assistant ? 1.25 : 1;
  return Math.min(20, 4 + Math.abs(Math.sin(elapsed / 820 + 0.42 * index)) * 12 * gain + 0.8 * noise);
}

// The bar is out of sight once the voice look has faded it out.
function barHidden() {
  if (!el.shell()?.classList.contains('is-voice-wake')) return false;
  const bar = el.bar();
  return !bar || getComputedStyle(bar).opacity === '0';
}

export function stopWaveAnimation() {
  if (waveFrame) cancelAnimationFrame(waveFrame);
  waveFrame = 0;
  heldFrame = null;
}

export function animateWaveBars(readPhase) {
  stopWaveAnimation();
  const t0 = performance.now();
  const frame = (t) => {
    if (barHidden()) {
      waveFrame = 0;
      heldFrame = frame;
      return;
    }
    const assistant = readPhase() === 'assistant';
    el.waveBars().forEach((bar, index) => {
      bar.style.height = `${waveHeight(t - t0, index, assistant, Math.random())}px`;
    });
    waveFrame = requestAnimationFrame(frame);
  };
  waveFrame = requestAnimationFrame(frame);
}

// Goes on with a display held while the bar could not be seen.
export function resumeWaveAnimation() {
  if (!heldFrame) return;
  waveFrame = requestAnimationFrame(heldFrame);
  heldFrame = null;
}
