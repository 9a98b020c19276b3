// The HUD's window is hidden while a transcript is typed, and WebKit holds a hidden page's
// transitions where they stand. The session's end starts the bar's collapse just before that hide,
// so the page, shown again in its compact window, would play what is left of the collapse there:
// the wide recording bar cut to the small window before the pill. A page shown again therefore
// starts from where its looks come to rest; whatever changes while it is seen still moves as the
// style sheet says.
const ends = (animation) => animation.effect?.getComputedTiming().endTime !== Infinity;

// Brings every transition and animation that is under way and has an end to that end. The globe's
// endless motion is left as it is.
function finishLookChanges(doc = document) {
  for (const animation of doc.getAnimations()) {
    if (animation.playState === 'running' && ends(animation)) animation.finish();
  }
}

export function restLooksWhenShown(doc = document) {
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'visible') finishLookChanges(doc);
  });
}
