// The seven-bar wave display, driven by the display's frame callback while a session runs.
import { el } from './state.js';

export const REST_PROFILE = Object.freeze([7, 12, 18, 14, 16, 10, 7]);

let waveFrame = 0;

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

export function stopWaveAnimation() {
  if (waveFrame) cancelAnimationFrame(waveFrame);
  waveFrame = 0;
}

export function animateWaveBars(readPhase) {
  stopWaveAnimation();
  const t0 = performance.now();
  const frame = (t) => {
    const assistant = readPhase() === 'assistant';
    el.waveBars().forEach((bar, index) => {
      bar.style.height = `${waveHeight(t - t0, index, assistant, Math.random())}px`;
    });
    waveFrame = requestAnimationFrame(frame);
  };
  waveFrame = requestAnimationFrame(frame);
}
