import {
  FLOAT_STEP_PX,
  MAX_STEP_MS,
  floatRise,
  startGlobeMotion,
  stopGlobeMotion,
} from '../../../ui/src/hud/globeMotion.js';

// The globe's element with its three endless animations and the fade-in transition beside them.
function fakeGlobe(at = 0) {
  const animation = (animationName) => ({
    animationName,
    currentTime: at,
    paused: false,
    pause() {
      this.paused = true;
    },
  });
  const animations = ['hud-globe-float', 'hud-globe-spin', 'hud-globe-pulse'].map(animation);
  const fade = { transitionProperty: 'opacity', currentTime: 0, paused: false, pause() {} };
  return {
    animations,
    fade,
    getAnimations: ({ subtree } = {}) => (subtree ? [fade, ...animations] : [fade]),
  };
}

let now = 0;
const clock = () => now;

// Moves the clock and the timers on together, counting the times the animations were moved.
function pass(globe, ms) {
  const [float] = globe.animations;
  let steps = 0;
  for (let i = 0; i < ms; i += 10) {
    const before = float.currentTime;
    now += 10;
    vi.advanceTimersByTime(10);
    if (float.currentTime !== before) steps += 1;
  }
  return steps;
}

beforeEach(() => {
  vi.useFakeTimers();
  now = 0;
});
afterEach(() => {
  stopGlobeMotion();
  vi.useRealTimers();
});

test('the three animations are held and moved on together, a few times a second rather than every frame', () => {
  const globe = fakeGlobe();
  startGlobeMotion(globe, clock);
  const [float, spin, pulse] = globe.animations;
  expect(globe.animations.every((a) => a.paused)).toBe(true);

  const steps = pass(globe, 6000);
  // One whole float: its 12 px up and down a pixel at a time, and the slow ends at least every
  // MAX_STEP_MS; at the display's rate it would be 360 frames.
  expect(steps).toBeGreaterThanOrEqual(24);
  expect(steps).toBeLessThanOrEqual(40);
  expect(spin.currentTime).toBe(float.currentTime);
  expect(pulse.currentTime).toBe(float.currentTime);
  expect(6000 - float.currentTime).toBeLessThan(MAX_STEP_MS);
});

test('no step moves the float by much more than a pixel, and none comes later than MAX_STEP_MS', () => {
  const globe = fakeGlobe(1234);
  startGlobeMotion(globe, clock);
  const [float] = globe.animations;
  let last = float.currentTime;
  let lastAt = now;
  for (let t = 0; t < 12000; t += 10) {
    pass(globe, 10);
    if (float.currentTime !== last) {
      expect(Math.abs(floatRise(float.currentTime) - floatRise(last))).toBeLessThan(FLOAT_STEP_PX * 1.6);
      last = float.currentTime;
      lastAt = now;
    }
    expect(now - lastAt).toBeLessThanOrEqual(MAX_STEP_MS + 50);
  }
});

test('a stop holds the globe where it stands; the next start goes on from there', () => {
  const globe = fakeGlobe();
  startGlobeMotion(globe, clock);
  const [float] = globe.animations;
  pass(globe, 1500);
  stopGlobeMotion();
  const held = float.currentTime;
  pass(globe, 5000);
  expect(float.currentTime).toBe(held);

  startGlobeMotion(globe, clock);
  pass(globe, 1000);
  expect(float.currentTime).toBeGreaterThan(held + 500);
  expect(float.currentTime).toBeLessThanOrEqual(held + 1000);
  expect(globe.fade.currentTime).toBe(0);
});

test('animations made anew while the globe moves (the page hidden and shown again) are held too', () => {
  const globe = fakeGlobe();
  startGlobeMotion(globe, clock);
  pass(globe, 1000);
  const old = globe.animations;
  const renewed = fakeGlobe(0);
  globe.animations = renewed.animations;
  globe.getAnimations = renewed.getAnimations;
  const left = old[0].currentTime;
  pass(globe, 2000);
  expect(renewed.animations.every((a) => a.paused)).toBe(true);
  expect(renewed.animations[0].currentTime).toBeGreaterThan(1000);
  expect(old[0].currentTime).toBe(left);
});
