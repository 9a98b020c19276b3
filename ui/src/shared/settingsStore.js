// The page's copy of the user settings, with the web UI's own defaults, and the operations on the
// native record. The native side checks every save again.
import { invokeCommand, emitEvent } from './ipc.js';
import { byId } from './dom.js';
import { HOSTED_API_URL } from './buildConstants.js';

export const UI_DEFAULT_SETTINGS = Object.freeze({
  apiBaseUrl: HOSTED_API_URL,
  pushToTalkHotkey: 'Ctrl+Shift+Period',
  handsFreeHotkey: 'Ctrl+Alt+F',
  autoApply: true,
  handsFreeEnabled: false,
  voiceWakeEnabled: false,
  overlayEnabled: true,
  wakePhrase: 'hey zorvan',
  wakeHotkey: 'Ctrl+Alt+A',
});

const HOTKEY_KEYS = ['pushToTalkHotkey', 'handsFreeHotkey', 'wakeHotkey'];
const KIND_KEYS = { wake: 'wakeHotkey', ptt: 'pushToTalkHotkey', hf: 'handsFreeHotkey' };

let currentSettings = { ...UI_DEFAULT_SETTINGS };

export function getCurrentSettings() {
  return currentSettings;
}

export function sanitizeHotkey(value, fallback, maxParts = 3) {
  if (typeof value !== 'string') return fallback;
  const trimmed = value.trim();
  if (trimmed === '') return fallback;
  if (trimmed.split('+').length > maxParts) return fallback;
  return trimmed;
}

export async function loadSettings() {
  const native = await invokeCommand('get_settings');
  const next = { ...native };
  let hotkeyChanged = false;
  for (const key of HOTKEY_KEYS) {
    next[key] = sanitizeHotkey(native[key], UI_DEFAULT_SETTINGS[key], 3);
    if (next[key] !== native[key]) hotkeyChanged = true;
  }
  if (!native.wakePhrase) next.wakePhrase = UI_DEFAULT_SETTINGS.wakePhrase;
  currentSettings = next;
  if (hotkeyChanged) {
    try {
      await invokeCommand('save_settings', { settings: currentSettings });
    } catch (error) {
      console.error(error);
    }
  }
  return currentSettings;
}

const isChecked = (id, whenMissing) => {
  const element = byId(id);
  return element ? Boolean(element.checked) : whenMissing;
};

export async function saveSettingsFromForm() {
  const native = await invokeCommand('get_settings');
  const phrase = byId('wake-phrase')?.value?.trim() ?? '';
  currentSettings.handsFreeEnabled = isChecked('hands-free-enabled', false);
  currentSettings.voiceWakeEnabled = isChecked('voice-wake-enabled', false);
  currentSettings.overlayEnabled = isChecked('overlay-enabled', true);
  currentSettings.wakePhrase = phrase || UI_DEFAULT_SETTINGS.wakePhrase;
  currentSettings.apiBaseUrl = native.apiBaseUrl;
  const settings = {
    ...native,
    handsFreeEnabled: currentSettings.handsFreeEnabled,
    voiceWakeEnabled: currentSettings.voiceWakeEnabled,
    overlayEnabled: currentSettings.overlayEnabled,
    wakePhrase: currentSettings.wakePhrase,
    apiBaseUrl: currentSettings.apiBaseUrl,
    pushToTalkHotkey: currentSettings.pushToTalkHotkey,
    handsFreeHotkey: currentSettings.handsFreeHotkey,
    wakeHotkey: currentSettings.wakeHotkey,
  };
  await invokeCommand('save_settings', { settings });
}

export async function resetSettings() {
  currentSettings = { ...UI_DEFAULT_SETTINGS };
  await invokeCommand('save_settings', { settings: currentSettings });
  return currentSettings;
}

export function setHotkey(kind, chord) {
  const key = Object.hasOwn(KIND_KEYS, kind) ? KIND_KEYS[kind] : null;
  if (key) currentSettings[key] = chord;
}

export function notifySettingsUpdated() {
  return emitEvent('settings_updated', { pushToTalkHotkey: currentSettings.pushToTalkHotkey });
}
