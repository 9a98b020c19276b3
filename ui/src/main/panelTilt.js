// Glass panels lean away from the pointer and grow a little; the spotlight follows the pointer.
// The panel's own transition smooths every change.
const MAX_TILT_DEG = 15;
const HOVER_SCALE = 1.05;

export function tiltTransform(x, y) {
  const rotateX = (y - 0.5) * -2 * MAX_TILT_DEG;
  const rotateY = (x - 0.5) * 2 * MAX_TILT_DEG;
  return `perspective(1200px) rotateX(${rotateX}deg) rotateY(${rotateY}deg) scale3d(${HOVER_SCALE}, ${HOVER_SCALE}, ${HOVER_SCALE})`;
}

const RESTING = 'perspective(1200px) rotateX(0deg) rotateY(0deg) scale3d(1, 1, 1)';

const panelAround = (node) => (node instanceof Element ? node.closest('.glass-panel') : null);

export function initPanelTilt(doc = document) {
  doc.addEventListener('pointermove', (event) => {
    const panel = panelAround(event.target);
    if (!panel) return;
    const box = panel.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return;
    const x = (event.clientX - box.left) / box.width;
    const y = (event.clientY - box.top) / box.height;
    panel.style.transform = tiltTransform(x, y);
    const spotlight = panel.querySelector(':scope > .spotlight');
    if (spotlight) {
      spotlight.style.setProperty('--x', `${x * 100}%`);
      spotlight.style.setProperty('--y', `${y * 100}%`);
    }
  });
  doc.addEventListener('pointerout', (event) => {
    const panel = panelAround(event.target);
    if (!panel) return;
    const to = event.relatedTarget;
    if (to instanceof Node && panel.contains(to)) return;
    panel.style.transform = RESTING;
  });
}
