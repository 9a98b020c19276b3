// How key presses become chord parts, which chords capture accepts, and how a stored chord is shown.
// Everything here is pure so that the rules can be checked without a page.

export const MAX_HOTKEY_KEYS = Object.freeze({ ptt: 3, wake: 3, hf: 3 });
export const MIN_HOTKEY_KEYS = 1;

const NAMED_CODES = new Set([
  'Space', 'Period', 'Comma', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash',
  'Semicolon', 'Quote', 'Backquote', 'Slash', 'Tab', 'Enter', 'Backspace', 'Delete',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Insert',
  'Numpad0', 'Numpad1', 'Numpad2', 'Numpad3', 'Numpad4', 'Numpad5', 'Numpad6', 'Numpad7',
  'Numpad8', 'Numpad9', 'NumpadAdd', 'NumpadSubtract', 'NumpadMultiply', 'NumpadDivide',
  'NumpadDecimal', 'NumpadEnter',
]);

// WebKitGTK names the Super key "Super" (codes OSLeft and OSRight) where other engines say "Meta".
const MODIFIER_KEYS = { Control: 'Ctrl', Shift: 'Shift', Alt: 'Alt', Meta: 'Super', Super: 'Super' };

// The physical key decides, so a chord reads the same on every layout and with Shift held.
export function keyCodeToName(code) {
  if (typeof code !== 'string' || code === 'Escape') return null;
  if (code.startsWith('Key')) return code.slice(3);
  if (code.startsWith('Digit')) return code.slice(5);
  if (NAMED_CODES.has(code)) return code;
  if (/^F\d{1,2}$/.test(code)) return code;
  return null;
}

export function keyEventToToken(event) {
  if (event.key === 'Escape') return '__clear__';
  if (event.repeat) return null;
  if (event.key === 'Backspace' || event.key === 'Delete') return '__delete__';
  if (Object.hasOwn(MODIFIER_KEYS, event.key)) return MODIFIER_KEYS[event.key];
  return keyCodeToName(event.code);
}

const MODIFIER_NAMES = new Set(['ctrl', 'control', 'alt', 'shift', 'super', 'meta', 'cmd']);

export function isModifierToken(part) {
  return MODIFIER_NAMES.has(String(part).trim().toLowerCase());
}

export function canonicalModifier(part) {
  const trimmed = String(part).trim();
  switch (trimmed.toLowerCase()) {
    case 'ctrl':
    case 'control':
      return 'Ctrl';
    case 'alt':
      return 'Alt';
    case 'shift':
      return 'Shift';
    case 'super':
    case 'meta':
    case 'cmd':
      return 'Super';
    default:
      return trimmed;
  }
}

export function joinChord(parts) {
  return parts
    .map((part) => (isModifierToken(part) ? canonicalModifier(part) : String(part).trim()))
    .filter((part) => part !== '')
    .join('+');
}

const NOT_ALONE = new Set([
  'tab', 'capslock', 'numlock', 'scrolllock', 'insert', 'printscreen', 'pause', 'escape',
  'backspace', 'delete', 'enter',
]);

function isBareLetterOrDigit(lower) {
  return (
    lower.length === 1 ||
    (lower.startsWith('key') && lower.length === 4) ||
    (lower.startsWith('digit') && lower.length === 6)
  );
}

export function validateChord(kind, parts) {
  if (parts.length === 0) return { ok: true, chord: '' };
  const max = MAX_HOTKEY_KEYS[kind];
  if (parts.length > max) return { ok: false, message: `Maximum ${max} keys allowed.` };
  const keys = parts.filter((part) => !isModifierToken(part));
  if (keys.length > 1) return { ok: false, message: 'Use modifiers (Ctrl, Alt, Shift) with one key.' };
  const hasModifier = keys.length < parts.length;
  if (!hasModifier && keys.length === 1) {
    const lower = String(keys[0]).toLowerCase();
    if (NOT_ALONE.has(lower)) return { ok: false, message: `The '${keys[0]}' key cannot be used alone.` };
    if (isBareLetterOrDigit(lower)) {
      return { ok: false, message: 'Single letters/digits must be used with a modifier (Ctrl, Alt, etc).' };
    }
  }
  if (keys.length === 0) {
    return { ok: false, message: 'A standard key must be included (e.g. Ctrl + Space).' };
  }
  return { ok: true, chord: joinChord(parts) };
}

const PART_LABELS = {
  control: 'Ctrl',
  ctrl: 'Ctrl',
  shift: 'Shift',
  alt: 'Alt',
  option: 'Alt',
  meta: 'Meta',
  super: 'Meta',
  command: 'Cmd',
  cmd: 'Cmd',
  period: '.',
  slash: '/',
  comma: ',',
  enter: 'Enter',
  return: 'Enter',
  escape: 'Esc',
  esc: 'Esc',
  space: 'Space',
};

export function hotkeyPartLabel(part) {
  const trimmed = String(part).trim();
  const lower = trimmed.toLowerCase();
  if (Object.hasOwn(PART_LABELS, lower)) return PART_LABELS[lower];
  if (/^key[a-z]$/.test(lower)) return lower.slice(3).toUpperCase();
  if (/^digit[0-9]$/.test(lower)) return lower.slice(5);
  if (trimmed.length === 1) return trimmed.toUpperCase();
  return trimmed.charAt(0).toUpperCase() + trimmed.slice(1);
}

const MAC_LABELS = { Meta: '⌘ Cmd', Alt: '⌥ Option', Ctrl: '⌃ Control', Shift: '⇧ Shift' };

export function formatHotkey(chord, userAgent = globalThis.navigator?.userAgent ?? '') {
  if (typeof chord !== 'string' || chord.trim() === '') return '(not set)';
  const isMac = userAgent.toLowerCase().includes('mac');
  return chord
    .split('+')
    .map(hotkeyPartLabel)
    .map((label) => {
      if (isMac) return MAC_LABELS[label] ?? label;
      return label === 'Meta' ? 'Win' : label;
    })
    .filter((label) => label !== '')
    .join(' + ');
}
