import {
  keyEventToToken,
  validateChord,
  hotkeyPartLabel,
  formatHotkey,
  joinChord,
  isModifierToken,
} from '../../../ui/src/shared/hotkeyChords.js';

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15';

describe('keyEventToToken', () => {
  test.each([
    [{ key: 'Escape', code: 'Escape' }, '__clear__'],
    [{ key: 'Escape', code: 'Escape', repeat: true }, '__clear__'],
    [{ key: 'a', code: 'KeyA', repeat: true }, null],
    [{ key: 'Backspace', code: 'Backspace' }, '__delete__'],
    [{ key: 'Delete', code: 'NumpadDecimal' }, '__delete__'],
    [{ key: 'Control', code: 'ControlRight' }, 'Ctrl'],
    [{ key: 'Shift', code: 'ShiftLeft' }, 'Shift'],
    [{ key: 'Alt', code: 'AltLeft' }, 'Alt'],
    [{ key: 'Meta', code: 'MetaLeft' }, 'Super'],
    // WebKitGTK's names for the same keys.
    [{ key: 'Super', code: 'OSLeft' }, 'Super'],
    [{ key: 'Super', code: 'OSRight' }, 'Super'],
    // The physical key decides: an AZERTY "q" on KeyA, and Shift held, both give A.
    [{ key: 'q', code: 'KeyA' }, 'A'],
    [{ key: 'A', code: 'KeyA', shiftKey: true }, 'A'],
    [{ key: '&', code: 'Digit7' }, '7'],
    [{ key: 'F13', code: 'F13' }, 'F13'],
    [{ key: '.', code: 'Period' }, 'Period'],
    [{ key: '+', code: 'NumpadAdd' }, 'NumpadAdd'],
    [{ key: ' ', code: 'Space' }, 'Space'],
    [{ key: 'CapsLock', code: 'CapsLock' }, null],
    [{ key: '<', code: 'IntlBackslash' }, null],
    [{ key: 'F', code: 'F100' }, null],
    [{ key: 'Unidentified', code: 'ContextMenu' }, null],
  ])('%o gives %s', (event, token) => {
    expect(keyEventToToken(event)).toBe(token);
  });
});

describe('validateChord for push-to-talk', () => {
  test.each([
    [[], { ok: true, chord: '' }],
    [['Ctrl', 'Shift', 'Alt', 'A'], { ok: false, message: 'Maximum 3 keys allowed.' }],
    [['A', 'B'], { ok: false, message: 'Use modifiers (Ctrl, Alt, Shift) with one key.' }],
    [['Tab'], { ok: false, message: "The 'Tab' key cannot be used alone." }],
    [['enter'], { ok: false, message: "The 'enter' key cannot be used alone." }],
    [['A'], { ok: false, message: 'Single letters/digits must be used with a modifier (Ctrl, Alt, etc).' }],
    [['7'], { ok: false, message: 'Single letters/digits must be used with a modifier (Ctrl, Alt, etc).' }],
    [['KeyQ'], { ok: false, message: 'Single letters/digits must be used with a modifier (Ctrl, Alt, etc).' }],
    [['Digit4'], { ok: false, message: 'Single letters/digits must be used with a modifier (Ctrl, Alt, etc).' }],
    [['Ctrl', 'Shift'], { ok: false, message: 'A standard key must be included (e.g. Ctrl + Space).' }],
    [['Space'], { ok: true, chord: 'Space' }],
    [['F5'], { ok: true, chord: 'F5' }],
    [['NumpadAdd'], { ok: true, chord: 'NumpadAdd' }],
    [['A', 'ctrl'], { ok: true, chord: 'A+Ctrl' }],
    [['meta', 'x'], { ok: true, chord: 'Super+x' }],
    [['Ctrl', 'Shift', 'Period'], { ok: true, chord: 'Ctrl+Shift+Period' }],
  ])('%j gives %j', (parts, result) => {
    expect(validateChord('ptt', parts)).toEqual(result);
  });
});

test('joinChord canonicalises modifiers, trims keys, drops empties and keeps the order', () => {
  expect(joinChord([' control ', '', ' cmd', 'period '])).toBe('Ctrl+Super+period');
  expect(['option', 'command', 'win'].some(isModifierToken)).toBe(false);
});

describe('hotkeyPartLabel', () => {
  test.each([
    ['control', 'Ctrl'],
    [' CTRL ', 'Ctrl'],
    ['option', 'Alt'],
    ['super', 'Meta'],
    ['Command', 'Cmd'],
    ['Period', '.'],
    ['slash', '/'],
    ['comma', ','],
    ['return', 'Enter'],
    ['esc', 'Esc'],
    ['SPACE', 'Space'],
    ['keyq', 'Q'],
    ['Digit7', '7'],
    ['x', 'X'],
    ['F5', 'F5'],
    ['NumpadAdd', 'NumpadAdd'],
    ['arrowup', 'Arrowup'],
    ['', ''],
  ])('%j is shown as %j', (part, label) => {
    expect(hotkeyPartLabel(part)).toBe(label);
  });
});

describe('formatHotkey', () => {
  test.each([
    ['Ctrl+Shift+Period', 'Ctrl + Shift + .', '⌃ Control + ⇧ Shift + .'],
    ['Super+A', 'Win + A', '⌘ Cmd + A'],
    ['Ctrl+Alt+A', 'Ctrl + Alt + A', '⌃ Control + ⌥ Option + A'],
    ['Ctrl++A', 'Ctrl + A', '⌃ Control + A'],
    ['Cmd+Space', 'Cmd + Space', 'Cmd + Space'],
    ['   ', '(not set)', '(not set)'],
    ['', '(not set)', '(not set)'],
  ])('%j', (chord, windows, mac) => {
    expect(formatHotkey(chord, WINDOWS_UA)).toBe(windows);
    expect(formatHotkey(chord, MAC_UA)).toBe(mac);
  });

  test('reads the user agent of the page by default', () => {
    const agent = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(MAC_UA);
    expect(formatHotkey('Super+A')).toBe('⌘ Cmd + A');
    agent.mockRestore();
  });
});
