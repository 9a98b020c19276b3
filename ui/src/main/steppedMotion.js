// The background shapes drift about 15 px in 10 s and the sign-in dots pulse over seconds. Drawn at
// the display's frame rate, these endless animations repaint the window for sub-pixel changes, and a
// web view without a GPU spends a whole core on it. Here they run paused and are moved on by hand a
// few times a second, which looks the same; while the window is hidden they stand still and go on
// from where they stood when it is shown again.
export const STEP_MS = 500;
export const STEPPED_ANIMATIONS = new Set(['shape-float', 'pulse']);

export function initSteppedMotion(doc = document, stepMs = STEP_MS) {
  // Each stepped animation with the page time that matches its current time at the last step.
  const held = new Map();
  let timer = null;

  const step = () => {
    const now = doc.timeline ? doc.timeline.currentTime : performance.now();
    for (const animation of doc.getAnimations()) {
      if (!STEPPED_ANIMATIONS.has(animation.animationName) || held.has(animation)) continue;
      animation.pause();
      held.set(animation, { startedAt: now, from: animation.currentTime ?? 0 });
    }
    for (const [animation, course] of held) {
      if (!animation.effect?.target?.isConnected) {
        held.delete(animation);
        continue;
      }
      animation.currentTime = course.from + (now - course.startedAt);
    }
  };

  const start = () => {
    if (timer !== null) return;
    const now = doc.timeline ? doc.timeline.currentTime : performance.now();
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

  doc.addEventListener('visibilitychange', () => (doc.visibilityState === 'hidden' ? stop() : start()));
  if (doc.visibilityState !== 'hidden') start();
}
