// The Voice Workspace page: the settings form, hotkey capture from live key presses, save, reset,
// the overlay switch's auto-save, and the window's one status line.
import { dom, hotkeyChords, settingsStore } from '../shared/index.js';
import { h } from './elements.js';

const { keyEventToToken, validateChord, formatHotkey, MAX_HOTKEY_KEYS, MIN_HOTKEY_KEYS } = hotkeyChords;

export const STATUS_CLEAR_MS = 3800;
export const OVERLAY_SAVE_DELAY_MS = 250;

const CAPTURE_BUTTONS = { wake: 'btn-capture-wake', ptt: 'btn-capture-ptt', hf: 'btn-capture-hf' };
const PILLS = { wake: 'pills-wake', ptt: 'pills-ptt', hf: 'pills-hf' };
// The keycap look fixes the button's shadow, so the ring of the running capture is an outline.
const CAPTURE_RING = ['outline', 'outline-2', 'outline-white/50'];
const SWITCHES = [
  ['hands-free-enabled', 'handsFreeEnabled'],
  ['voice-wake-enabled', 'voiceWakeEnabled'],
  ['overlay-enabled', 'overlayEnabled'],
];

let captureTarget = null;
let overlaySaveTimer = null;

export function setSaveStatus(text) {
  const line = dom.byId('save-status');
  if (!line) return;
  line.textContent = text;
  if (!text) return;
  // Each text clears itself; a later text is left alone, and earlier timers keep running.
  setTimeout(() => {
    if (line.textContent === text) line.textContent = '';
  }, STATUS_CLEAR_MS);
}

export function renderHotkeyPills(id, chord) {
  const element = dom.byId(id);
  if (!element) return;
  const shown = formatHotkey(chord);
  if (shown === '(not set)') {
    element.replaceChildren(h('span', { className: 'pill-empty', text: 'Click to set' }));
    return;
  }
  element.replaceChildren(...shown.split(' + ').map((label) => h('kbd', { className: 'kbd-style', text: label })));
}

export function renderSettings() {
  const settings = settingsStore.getCurrentSettings();
  renderHotkeyPills(PILLS.wake, settings.wakeHotkey);
  renderHotkeyPills(PILLS.ptt, settings.pushToTalkHotkey);
  renderHotkeyPills(PILLS.hf, settings.handsFreeHotkey);
  for (const [id, key] of SWITCHES) {
    const box = dom.byId(id);
    if (box) box.checked = Boolean(settings[key]);
  }
  const phrase = dom.byId('wake-phrase');
  if (phrase) phrase.value = settings.wakePhrase ?? '';
}

export function currentHotkey(kind) {
  const settings = settingsStore.getCurrentSettings();
  if (kind === 'wake') return settings.wakeHotkey;
  if (kind === 'ptt') return settings.pushToTalkHotkey;
  return settings.handsFreeHotkey;
}

export function toShortcutKind(target) {
  return target === 'wake' || target === 'ptt' || target === 'hf' ? target : null;
}

export function refreshCapturePills() {
  const kind = toShortcutKind(captureTarget);
  if (kind) renderHotkeyPills(PILLS[kind], currentHotkey(kind));
}

export function setCaptureTarget(kind) {
  captureTarget = kind;
  if (kind !== null) {
    const max = MAX_HOTKEY_KEYS[kind];
    setSaveStatus(`Choose ${MIN_HOTKEY_KEYS}–${max} keys (max ${max} for this shortcut). Esc clears, Delete removes last.`);
  }
  for (const [buttonKind, id] of Object.entries(CAPTURE_BUTTONS)) {
    const button = dom.byId(id);
    if (!button) continue;
    const marked = kind !== null && buttonKind === kind;
    button.setAttribute('aria-pressed', marked ? 'true' : 'false');
    for (const name of CAPTURE_RING) button.classList.toggle(name, marked);
  }
}

const splitChord = (chord) => String(chord ?? '').split('+').filter((part) => part !== '');

function storeParts(kind, parts) {
  settingsStore.setHotkey(kind, parts.join('+'));
  refreshCapturePills();
}

// While a capture runs, every key press in the window belongs to it: nothing else on the page,
// not even a focused field or dialog, sees the key.
export function onCaptureKeyDown(event) {
  if (captureTarget === null) return;
  event.preventDefault();
  event.stopPropagation();
  const token = keyEventToToken(event);
  if (!token) return;
  const kind = toShortcutKind(captureTarget);
  const max = MAX_HOTKEY_KEYS[kind];
  const parts = splitChord(currentHotkey(kind));

  if (token === '__clear__') {
    storeParts(kind, []);
    setSaveStatus('Hotkey cleared.');
    return;
  }
  if (token === '__delete__') {
    parts.pop();
    storeParts(kind, parts);
    setSaveStatus(parts.length ? `Selected: ${parts.join('+')}` : 'Hotkey cleared.');
    return;
  }
  if (parts.includes(token)) return;
  if (parts.length >= max) {
    setSaveStatus(`At most ${max} keys for this shortcut. Delete removes last.`);
    return;
  }
  parts.push(token);
  storeParts(kind, parts);
  const result = validateChord(kind, parts);
  if (result.ok && parts.length >= MIN_HOTKEY_KEYS) {
    settingsStore.setHotkey(kind, result.chord);
    refreshCapturePills();
    setCaptureTarget(null);
    setSaveStatus('Hotkey captured.');
    return;
  }
  if (parts.length >= max) {
    setSaveStatus(result.message);
    return;
  }
  setSaveStatus(`Selected: ${parts.join('+')}. Add more keys (up to ${max}) or Save.`);
}

// Native commands reject with a bare text; anything else that fails carries its own message.
function rejectionText(error) {
  if (error === undefined || error === null) return '';
  if (typeof error === 'object' && 'message' in error) return String(error.message ?? '');
  return String(error);
}

export async function saveFromForm() {
  try {
    await settingsStore.saveSettingsFromForm();
    await settingsStore.notifySettingsUpdated();
    setSaveStatus('Saved.');
  } catch (error) {
    setSaveStatus(rejectionText(error) || 'Save failed.');
  }
}

export async function resetToDefaults() {
  try {
    await settingsStore.resetSettings();
    renderSettings();
    await settingsStore.notifySettingsUpdated();
    setSaveStatus('Defaults restored.');
  } catch (error) {
    setSaveStatus(rejectionText(error) || 'Reset failed.');
  }
}

// Toggles in quick succession save once, with the switch's final position and the rest of the form.
function scheduleOverlaySave() {
  clearTimeout(overlaySaveTimer);
  overlaySaveTimer = setTimeout(() => {
    overlaySaveTimer = null;
    settingsStore.saveSettingsFromForm().catch((error) => console.error('Failed to auto-save overlay toggle:', error));
  }, OVERLAY_SAVE_DELAY_MS);
}

export function initVoiceWorkspace() {
  dom.byId('btn-save')?.addEventListener('click', saveFromForm);
  dom.byId('btn-reset')?.addEventListener('click', resetToDefaults);
  dom.byId('overlay-enabled')?.addEventListener('change', scheduleOverlaySave);
  for (const kind of ['wake', 'ptt', 'hf']) {
    dom.byId(CAPTURE_BUTTONS[kind])?.addEventListener('click', () => setCaptureTarget(kind));
  }
}

export function installCaptureListener(doc = document) {
  doc.addEventListener('keydown', onCaptureKeyDown, true);
}
