// The background shapes drift about 15 px in 10 s and the sign-in dots pulse over seconds. Drawn at
// the display's frame rate, these endless animations repaint the window for sub-pixel changes, and a
// web view without a GPU spends a whole core on it. Here they run paused and are moved on by hand a
// few times a second, which looks the same; while the window is hidden they stand still and go on
// from where they stood when it is shown again.
//
// Even a few steps a second cost dearly: WebKit composites every frame of the main window whole,
// blurring each glass panel's backdrop again, wherever the change was, and with a software GL one
// step of the shapes took the web process 100 ms of CPU (250 ms with the glass blurring), a fifth
// to a half of a core at rest. So the shapes drift while the user works in the window, and for
// DRIFT_AFTER_INPUT_MS after the last input; then they hold where they stand, and the next input
// moves them on from there along the same course. The pulse of the busy labels and sign-in dots
// goes on while the page is shown.
export const STEP_MS = 500;
export const DRIFT_AFTER_INPUT_MS = 3000;
export const STEPPED_ANIMATIONS = new Set(['shape-float', 'pulse']);
export const RESTING_ANIMATIONS = new Set(['shape-float']);
// What tells that the user is at the window.
export const INPUT_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel'];

export function initSteppedMotion(doc = document, stepMs = STEP_MS, driftMs = DRIFT_AFTER_INPUT_MS) {
  const clock = () => (doc.timeline ? doc.timeline.currentTime : performance.now());
  // Each stepped animation with the page time that matches its current time at the last step.
  const held = new Map();
  let timer = null;
  let lastInput = clock();

  const step = () => {
    const now = clock();
    const drifting = now - lastInput <= driftMs;
    for (const animation of doc.getAnimations()) {
      if (!STEPPED_ANIMATIONS.has(animation.animationName) || held.has(animation)) continue;
      animation.pause();
      held.set(animation, { startedAt: now, from: animation.currentTime ?? 0 });
    }
    for (const [animation, course] of held) {
      if (!animation.effect?.target?.isConnected) {
        held.delete(animation);
      } else if (drifting || !RESTING_ANIMATIONS.has(animation.animationName)) {
        animation.currentTime = course.from + (now - course.startedAt);
      } else {
        // Left where the last step put it, with nothing drawn; its course goes on from here.
        course.from = animation.currentTime ?? 0;
        course.startedAt = now;
      }
    }
  };

  const start = () => {
    if (timer !== null) return;
    const now = clock();
    lastInput = now;
    for (const [animation, course] of held) {
      course.from = animation.currentTime ?? 0;
      course.startedAt = now;
    }
    step();
    timer = setInterval(step, stepMs);
  };

  const stop = () => {
    if (timer === null) return;
    step();
    clearInterval(timer);
    timer = null;
  };

  const heard = () => {
    lastInput = clock();
  };
  for (const type of INPUT_EVENTS) doc.addEventListener(type, heard, { capture: true, passive: true });
  doc.addEventListener('visibilitychange', () => (doc.visibilityState === 'hidden' ? stop() : start()));
  if (doc.visibilityState !== 'hidden') start();
}
