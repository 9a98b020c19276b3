// The HUD page's one state object and the page's element lookups. Elements are looked up each
// time they are used, so a missing one is skipped rather than an error.
import { dom } from '../shared/index.js';

export const HUD_LEAVE_DELAY_MS = 80;
export const MENU_LEAVE_DELAY_MS = 150;
export const COLLAPSE_DELAY_MS = 300;
export const CHIME_INTERVAL_MS = 30 * 60 * 1000;

// HudViewState.
export const hud = {
  phase: 'user',
  listening: false,
  armed: false,
  hoverLeaveTimer: null,
  expanded: false,
  recording: false,
  mode: '',
  startPending: false,
  stopPending: false,
  mainTogglePending: false,
  menuOpen: false,
  menuLeaveTimer: null,
  chimeTimer: null,
  collapseTimer: null,
  initialised: false,
};

export const el = {
  root: () => dom.byId('hud-root'),
  shell: () => dom.byId('hud-shell'),
  bar: () => dom.byId('hud-bar'),
  hotkey: () => dom.byId('hud-hotkey'),
  waveRow: () => dom.byId('wave-row'),
  waveBars: () => document.querySelectorAll('#wave-row .wave-bar'),
  cancel: () => dom.byId('btn-hud-head'),
  stop: () => dom.byId('btn-stop-recording'),
  menu: () => dom.byId('hud-menu'),
  globe: () => dom.byId('hud-globe-container'),
  caret: () => dom.byId('btn-open-main'),
  configure: () => dom.byId('btn-configure'),
};

export function toggleClass(element, name, on) {
  element?.classList.toggle(name, Boolean(on));
}

export function clearTimer(field) {
  if (hud[field] !== null) clearTimeout(hud[field]);
  hud[field] = null;
}
