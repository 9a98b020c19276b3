// Pointer and key input of the HUD: arming, click-to-record, cancel and stop, the menu and the
// main window toggle.
import { ipc } from '../shared/index.js';
import { HUD_LEAVE_DELAY_MS, MENU_LEAVE_DELAY_MS, clearTimer, el, hud, toggleClass } from './state.js';
import { animateWaveBars, resetWaveBars, stopWaveAnimation } from './waves.js';
import {
  applyListeningState,
  armHud,
  closeHudMenu,
  disarmHud,
  dismissHudMenu,
  openHudMenu,
  readPhase,
  setHudExpanded,
  setRecordingLook,
} from './view.js';

export async function startClickRecording() {
  if (hud.startPending || hud.recording) return;
  hud.startPending = true;
  hud.mode = 'hud-click';
  hud.armed = false;
  toggleClass(el.shell(), 'show-hint', false);
  setHudExpanded(true);
  setRecordingLook(true);
  animateWaveBars(readPhase);
  try {
    await ipc.invokeCommand('hud_start_recording');
  } catch {
    setRecordingLook(false);
    stopWaveAnimation();
    resetWaveBars();
  } finally {
    hud.startPending = false;
  }
}

export async function stopClickRecording() {
  if (hud.stopPending || !hud.recording) return;
  hud.stopPending = true;
  setRecordingLook(false);
  stopWaveAnimation();
  resetWaveBars();
  try {
    await ipc.invokeCommand('hud_stop_recording');
  } catch {
    setRecordingLook(true);
    animateWaveBars(readPhase);
  } finally {
    hud.stopPending = false;
  }
}

function cancelRecording() {
  if (hud.recording) {
    setRecordingLook(false);
    stopWaveAnimation();
    resetWaveBars();
    ipc.invokeCommand('cancel_recording').catch(() => {});
  }
  hud.armed = false;
  toggleClass(el.shell(), 'show-hint', false);
  applyListeningState(false);
  setHudExpanded(false);
}

export async function toggleMainWindow() {
  if (hud.mainTogglePending) return;
  hud.mainTogglePending = true;
  try {
    const main = await ipc.getWindow('main');
    if (!main) return;
    if (await main.isVisible()) {
      await main.hide();
    } else {
      await main.show();
      await main.setFocus();
      await ipc.emitEvent('open_shortcuts', {});
    }
  } catch {
    // A failing step ends the toggle there.
  } finally {
    hud.mainTogglePending = false;
  }
}

// Replaces the pending timer in `field` of the state with one that runs `action` after `delayMs`.
function scheduleIn(field, delayMs, action) {
  clearTimer(field);
  hud[field] = setTimeout(() => {
    hud[field] = null;
    action();
  }, delayMs);
}

// Where the pointer last moved in the page, and the page's size then. A window that grows or
// shrinks under a pointer that stays where it is moves the page's content from under it, and the
// web view hit-tests the pointer's old place in the window against the new layout: the bar seems
// left while the pointer rests on it. The program tells the page where the pointer really is once
// the page lays out at its new size, which on a busy machine comes well after the leave's delay.
// So a leave from the very place of the last motion, with the page's size changed since, is the
// window moving and not the pointer; the true place comes next.
const lastMotion = { x: NaN, y: NaN, width: 0, height: 0 };

function noteMotion(event) {
  Object.assign(lastMotion, { x: event.clientX, y: event.clientY, width: innerWidth, height: innerHeight });
}

const windowMovedUnderPointer = (event) =>
  event.clientX === lastMotion.x &&
  event.clientY === lastMotion.y &&
  (innerWidth !== lastMotion.width || innerHeight !== lastMotion.height);

// A leave of the pointer runs `action`; one the window's own size change made up does not.
const onPointerLeave = (action) => (event) => {
  if (!windowMovedUnderPointer(event)) action();
};

const scheduleDisarm = onPointerLeave(() => scheduleIn('hoverLeaveTimer', HUD_LEAVE_DELAY_MS, disarmHud));
const scheduleMenuClose = onPointerLeave(() => scheduleIn('menuLeaveTimer', MENU_LEAVE_DELAY_MS, closeHudMenu));

function onBarClick() {
  if (hud.listening) return;
  if (hud.armed) startClickRecording();
  else armHud();
}

// A click handled by a button inside the bar or by the menu goes no further.
const own = (handler) => (event) => {
  event.stopPropagation();
  handler(event);
};

function onPageClick(event) {
  if (!hud.menuOpen) return;
  const inside = (element) => element && element.contains(event.target);
  if (inside(el.menu()) || inside(el.caret())) return;
  dismissHudMenu();
}

// [element, event, handler], registered once.
const HANDLERS = [
  [el.bar, 'mouseenter', () => armHud()],
  [el.bar, 'mouseleave', scheduleDisarm],
  [el.cancel, 'mouseenter', () => clearTimer('hoverLeaveTimer')],
  [el.cancel, 'mouseleave', scheduleDisarm],
  [el.stop, 'mouseenter', () => clearTimer('hoverLeaveTimer')],
  [el.stop, 'mouseleave', scheduleDisarm],
  [el.bar, 'click', onBarClick],
  [el.cancel, 'click', own(cancelRecording)],
  [el.stop, 'click', own(() => stopClickRecording())],
  [el.caret, 'mouseenter', () => openHudMenu()],
  [el.caret, 'mouseleave', scheduleMenuClose],
  [el.menu, 'mouseleave', scheduleMenuClose],
  [el.menu, 'mouseenter', () => clearTimer('menuLeaveTimer')],
  [el.caret, 'click', own(() => (hud.menuOpen ? closeHudMenu() : openHudMenu()))],
  [el.configure, 'click', own(() => {
    closeHudMenu();
    toggleMainWindow();
  })],
  [() => document, 'mousemove', noteMotion],
  [() => document, 'click', onPageClick],
  [() => document, 'keydown', (event) => {
    if (event.key === 'Escape') dismissHudMenu();
  }],
];

export function registerInputHandlers() {
  for (const [target, type, handler] of HANDLERS) target()?.addEventListener(type, handler);
}
