import { initSteppedMotion } from '../../../ui/src/main/steppedMotion.js';

// A document with a clock and animations of its own, enough for the stepper.
function fakeDocument(names) {
  const listeners = {};
  const doc = {
    visibilityState: 'visible',
    timeline: { currentTime: 1000 },
    animations: names.map((animationName) => ({
      animationName,
      currentTime: 250,
      paused: false,
      effect: { target: { isConnected: true } },
      pause() {
        this.paused = true;
      },
    })),
    getAnimations() {
      return this.animations;
    },
    addEventListener(type, handler) {
      (listeners[type] ??= []).push(handler);
    },
    dispatch(type) {
      for (const handler of listeners[type] ?? []) handler({ type });
    },
    setVisibility(state) {
      this.visibilityState = state;
      this.dispatch('visibilitychange');
    },
  };
  return doc;
}

// Moves the fake clock and the timers on together.
function pass(doc, ms) {
  doc.timeline.currentTime += ms;
  vi.advanceTimersByTime(ms);
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test('the slow endless animations are paused and moved on with the clock at each step only', () => {
  const doc = fakeDocument(['shape-float', 'pulse', 'spin', 'page-fade-in']);
  initSteppedMotion(doc, 400, Infinity);
  const [shape, pulse, spin, fade] = doc.animations;
  expect([shape.paused, pulse.paused, spin.paused, fade.paused]).toEqual([true, true, false, false]);

  pass(doc, 399);
  expect(shape.currentTime).toBe(250);
  pass(doc, 1);
  expect([shape.currentTime, pulse.currentTime]).toEqual([650, 650]);
  pass(doc, 4000);
  expect(shape.currentTime).toBe(4650);
  expect(spin.currentTime).toBe(250);
});

test('a hidden window holds the animations where they stood and goes on from there when shown', () => {
  const doc = fakeDocument(['shape-float']);
  initSteppedMotion(doc, 400, Infinity);
  const [shape] = doc.animations;
  pass(doc, 800);
  expect(shape.currentTime).toBe(1050);

  pass(doc, 200);
  doc.setVisibility('hidden');
  expect(shape.currentTime).toBe(1250);
  pass(doc, 60000);
  expect(shape.currentTime).toBe(1250);

  doc.setVisibility('visible');
  expect(shape.currentTime).toBe(1250);
  pass(doc, 400);
  expect(shape.currentTime).toBe(1650);
  // Showing twice starts one stepper only.
  doc.setVisibility('visible');
  pass(doc, 400);
  expect(shape.currentTime).toBe(2050);
});

test('animations that start later are taken on, and those of removed elements are let go', () => {
  const doc = fakeDocument(['shape-float']);
  initSteppedMotion(doc, 400, Infinity);
  const later = fakeDocument(['pulse']).animations[0];
  doc.animations.push(later);
  pass(doc, 400);
  expect(later.paused).toBe(true);
  expect(later.currentTime).toBe(250);
  pass(doc, 400);
  expect(later.currentTime).toBe(650);

  later.effect.target.isConnected = false;
  pass(doc, 400);
  expect(later.currentTime).toBe(650);
});

test('a page that starts hidden does not step until it is shown', () => {
  const doc = fakeDocument(['shape-float']);
  doc.visibilityState = 'hidden';
  initSteppedMotion(doc, 400);
  expect(doc.animations[0].paused).toBe(false);
  doc.setVisibility('visible');
  expect(doc.animations[0].paused).toBe(true);
});

// Moves the clock on step by step, so that each step reads its own time.
function walk(doc, ms, stepMs = 400) {
  for (let passed = 0; passed < ms; passed += stepMs) pass(doc, stepMs);
}

test('the shapes hold where they stand once the user has left the window, and drift on from there at the next input', () => {
  const doc = fakeDocument(['shape-float', 'pulse']);
  initSteppedMotion(doc, 400, 1000);
  const [shape, pulse] = doc.animations;
  // Shown, the window counts as used: the steps at 400 and 800 ms move the shape, later ones do not.
  walk(doc, 1200);
  expect(shape.currentTime).toBe(1050);
  expect(pulse.currentTime).toBe(1450);
  walk(doc, 10000);
  expect(shape.currentTime).toBe(1050);
  expect(pulse.currentTime).toBe(11450);

  for (const type of ['pointermove', 'keydown', 'wheel', 'pointerdown']) {
    const before = shape.currentTime;
    doc.dispatch(type);
    walk(doc, 400);
    expect(shape.currentTime - before, type).toBe(400);
    walk(doc, 4000);
    expect(shape.currentTime - before, type).toBe(800);
  }
});

test('a window shown again drifts for a while before its shapes hold', () => {
  const doc = fakeDocument(['shape-float']);
  initSteppedMotion(doc, 400, 1000);
  const [shape] = doc.animations;
  walk(doc, 4000);
  doc.setVisibility('hidden');
  walk(doc, 4000);
  const hidden = shape.currentTime;
  doc.setVisibility('visible');
  walk(doc, 4000);
  expect(shape.currentTime - hidden).toBe(800);
});
