// The voice globe's endless motion (its float, the inner light's turn and the glow's pulse), moved
// on by hand instead of at the display's frame rate.
//
// Without a GPU, each frame of the HUD costs the web view several ms of software compositing,
// however little changed: at the display's rate the globe alone kept more than a core busy for
// the whole conversation. Its motion is slow (the float rises 12 px in 3 s), so the animations
// are held paused and moved on together only once the float has moved about a pixel, and at
// least every MAX_STEP_MS for the glow's slow pulse. That draws a few frames a second and looks
// the same.
export const GLOBE_ANIMATIONS = new Set(['hud-globe-float', 'hud-globe-spin', 'hud-globe-pulse']);
export const TICK_MS = 50;
export const FLOAT_STEP_PX = 1;
export const MAX_STEP_MS = 300;

const FLOAT_RISE_PX = 12;
const FLOAT_PERIOD_MS = 6000;

// The float's rise at `ms` into its course: a cosine close enough to its ease-in-out curve to tell
// when it has moved a pixel (the animation itself draws the curve).
export function floatRise(ms) {
  return (FLOAT_RISE_PX / 2) * (1 - Math.cos((2 * Math.PI * ms) / FLOAT_PERIOD_MS));
}

let motion = null;

function globeAnimations(root) {
  return root.getAnimations({ subtree: true }).filter((animation) => GLOBE_ANIMATIONS.has(animation.animationName));
}

// Starts moving the globe's animations found under `root`; nothing when they already move.
export function startGlobeMotion(root, clock = () => performance.now()) {
  if (motion || !root) return;
  // Each animation held, with its own time at the start of this motion. They are looked up at
  // every step: the page hidden and shown again (a sign-out and sign-in) makes new ones.
  const origins = new Map();
  const hold = (elapsed) => {
    for (const animation of globeAnimations(root)) {
      if (!origins.has(animation)) {
        animation.pause();
        origins.set(animation, (animation.currentTime ?? 0) - elapsed);
      }
      animation.currentTime = origins.get(animation) + elapsed;
    }
  };
  hold(0);
  const float = [...origins].find(([animation]) => animation.animationName === 'hud-globe-float');
  const floatFrom = float ? float[1] : 0;
  const startedAt = clock();
  let drawn = 0;
  const tick = () => {
    const elapsed = clock() - startedAt;
    const moved = Math.abs(floatRise(floatFrom + elapsed) - floatRise(floatFrom + drawn));
    if (moved < FLOAT_STEP_PX && elapsed - drawn < MAX_STEP_MS) return;
    drawn = elapsed;
    hold(elapsed);
  };
  motion = { timer: setInterval(tick, TICK_MS) };
}

// Holds the globe where it stands; the next start goes on from there.
export function stopGlobeMotion() {
  if (!motion) return;
  clearInterval(motion.timer);
  motion = null;
}
