// The HUD's looks: the classes the style sheet reads, the window size requests, arming, the menu
// and the hotkey hint.
import { ipc, hotkeyChords } from '../shared/index.js';
import { COLLAPSE_DELAY_MS, clearTimer, el, hud, toggleClass } from './state.js';
import { animateWaveBars, resetWaveBars, resumeWaveAnimation, stopWaveAnimation } from './waves.js';
import { startGlobeMotion, stopGlobeMotion } from './globeMotion.js';
import { playCueWhenReady, playStartCue, playStopCue } from './sound.js';

const MANUAL_MODES = new Set(['hands-free', 'hud-click']);
const HINT_FALLBACK_CHORD = 'Ctrl+Shift';

const setHudMode = (expanded) => ipc.invokeCommand('set_hud_mode', { expanded }).catch(() => {});

export const readPhase = () => hud.phase;

export function setRecordingLook(recording) {
  if (hud.recording === recording) return;
  hud.recording = recording;
  toggleClass(el.shell(), 'is-recording', recording);
  toggleClass(el.bar(), 'is-recording', recording);
  toggleClass(el.shell(), 'is-manual-controls', recording && MANUAL_MODES.has(hud.mode));
}

// The expanded window is asked for the moment the look grows; the compact one only once the
// collapse has had its 300 ms, so leaving and re-entering the bar never shrinks the window.
export function setHudExpanded(expanded) {
  if (hud.expanded === expanded) return;
  hud.expanded = expanded;
  clearTimer('collapseTimer');
  toggleClass(el.bar(), 'is-expanded', expanded);
  toggleClass(el.shell(), 'is-expanded', expanded);
  if (expanded) {
    setHudMode(true);
  } else {
    hud.collapseTimer = setTimeout(() => {
      hud.collapseTimer = null;
      setHudMode(false);
    }, COLLAPSE_DELAY_MS);
  }
}

// The globe's endless motion runs only while it can be seen: from the moment the voice look
// shows it until it has faded out again. Left running unseen it would have the page drawn all day.
function setGlobeMoving(shell, moving) {
  toggleClass(shell, 'globe-moving', moving);
  if (moving) startGlobeMotion(el.globe());
  else stopGlobeMotion();
}

export function setVoiceLook(on) {
  const shell = el.shell();
  toggleClass(shell, 'is-voice-wake', on);
  if (on) {
    setGlobeMoving(shell, true);
    return;
  }
  // The bar is back in sight: a wave display held behind the globe goes on.
  resumeWaveAnimation();
  // No fade to wait for when the globe is hidden already (shown and hidden again before it was
  // drawn, or transitions switched off): no transition event would ever come.
  if (globeHidden()) setGlobeMoving(shell, false);
}

function globeHidden() {
  const globe = el.globe();
  return !globe || getComputedStyle(globe).opacity === '0';
}

// A fade cut short (its transition cancelled) ends hidden as well.
export function restGlobeWhenFaded() {
  const rest = (event) => {
    const shell = el.shell();
    const faded = event.target === event.currentTarget && event.propertyName === 'opacity';
    if (faded && !shell?.classList.contains('is-voice-wake')) setGlobeMoving(shell, false);
  };
  el.globe()?.addEventListener('transitionend', rest);
  el.globe()?.addEventListener('transitioncancel', rest);
}

export function applyPhase(phase) {
  hud.phase = phase;
  const row = el.waveRow();
  if (row) row.dataset.phase = phase;
  if (phase === 'assistant') {
    setVoiceLook(true);
    setHudExpanded(true);
  }
}

function dropHint() {
  hud.armed = false;
  toggleClass(el.shell(), 'show-hint', false);
}

export function applyListeningState(listening) {
  const previous = hud.listening;
  hud.listening = listening;
  if (listening) dropHint();
  setRecordingLook(listening);
  setHudExpanded(listening || hud.armed);
  if (previous !== listening) playCueWhenReady(listening ? playStartCue : playStopCue);
  if (listening) {
    animateWaveBars(readPhase);
  } else {
    stopWaveAnimation();
    resetWaveBars();
  }
}

export function showHotkeyHint(chord) {
  const target = el.hotkey();
  if (!target) return;
  const shown = typeof chord === 'string' && chord !== '' ? chord : HINT_FALLBACK_CHORD;
  target.textContent = hotkeyChords.formatHotkey(shown);
}

export async function refreshHotkeyHint() {
  let chord;
  try {
    chord = (await ipc.invokeCommand('get_hud_hotkey'))?.pushToTalkHotkey;
  } catch {
    try {
      chord = (await ipc.invokeCommand('get_settings'))?.pushToTalkHotkey;
    } catch {
      chord = undefined;
    }
  }
  showHotkeyHint(chord);
}

const busy = () => hud.listening || hud.recording;

export function armHud() {
  if (busy() || hud.menuOpen) return;
  clearTimer('hoverLeaveTimer');
  hud.armed = true;
  setHudExpanded(true);
  toggleClass(el.shell(), 'show-hint', true);
  resetWaveBars();
  refreshHotkeyHint();
}

export function disarmHud() {
  if (!hud.armed || busy() || hud.menuOpen) return;
  dropHint();
  setHudExpanded(false);
  stopWaveAnimation();
  resetWaveBars();
}

export function openHudMenu() {
  if (busy()) return;
  clearTimer('menuLeaveTimer');
  hud.menuOpen = true;
  dropHint();
  toggleClass(el.shell(), 'menu-open', true);
  toggleClass(el.caret(), 'active', true);
  setHudExpanded(true);
}

function markMenuClosed() {
  hud.menuOpen = false;
  toggleClass(el.shell(), 'menu-open', false);
  toggleClass(el.caret(), 'active', false);
}

export function closeHudMenu() {
  if (!hud.menuOpen || busy()) return;
  markMenuClosed();
  setHudExpanded(hud.armed);
}

// An outside click or Escape closes the menu even while a session runs.
export function dismissHudMenu() {
  if (!hud.menuOpen) return;
  markMenuClosed();
  setHudExpanded(hud.armed || hud.listening || hud.recording);
}
