import * as page from '../../../ui/src/main/voiceWorkspace.js';
import * as store from '../../../ui/src/shared/settingsStore.js';

const PROMPT = 'Choose 1–3 keys (max 3 for this shortcut). Esc clears, Delete removes last.';

// Key names as the test writes them; a trailing "*" marks an auto-repeat.
const KEYS = {
  Escape: { key: 'Escape', code: 'Escape' },
  Ctrl: { key: 'Control', code: 'ControlLeft' },
  Alt: { key: 'Alt', code: 'AltLeft' },
  Shift: { key: 'Shift', code: 'ShiftLeft' },
  Delete: { key: 'Delete', code: 'Delete' },
  Backspace: { key: 'Backspace', code: 'Backspace' },
  Tab: { key: 'Tab', code: 'Tab' },
  Enter: { key: 'Enter', code: 'Enter' },
  Period: { key: '.', code: 'Period' },
  F8: { key: 'F8', code: 'F8' },
  CapsLock: { key: 'CapsLock', code: 'CapsLock' },
};

function press(name, target = document.body) {
  const repeat = name.endsWith('*');
  const base = repeat ? name.slice(0, -1) : name;
  const init = KEYS[base] ?? { key: base.toLowerCase(), code: `Key${base}` };
  const event = new KeyboardEvent('keydown', { ...init, repeat, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

const status = () => document.getElementById('save-status').textContent;

beforeAll(() => {
  document.body.innerHTML = `
    <button id="btn-capture-wake"><span id="pills-wake"></span></button>
    <button id="btn-capture-ptt"><span id="pills-ptt"></span></button>
    <button id="btn-capture-hf"><span id="pills-hf"></span></button>
    <input id="wake-phrase" />
    <p id="save-status"></p>`;
  page.installCaptureListener();
});

afterEach(() => {
  page.setCaptureTarget(null);
  vi.useRealTimers();
});

// Each row: keys pressed after a capture of push-to-talk starts from `from`; the status after each
// key; the chord stored at the end; whether the capture is still running.
const CASES = [
  ['a new key at the limit is refused', 'Ctrl+Shift+Period', ['K'], ['At most 3 keys for this shortcut. Delete removes last.'], 'Ctrl+Shift+Period', true],
  ['keys the chord holds change nothing and show nothing', 'Ctrl+Shift+Period', ['Ctrl', 'Shift'], [PROMPT, PROMPT], 'Ctrl+Shift+Period', true],
  [
    'modifiers first, then the key',
    'Ctrl+Shift+Period',
    ['Escape', 'Ctrl', 'Alt', 'K'],
    ['Hotkey cleared.', 'Selected: Ctrl. Add more keys (up to 3) or Save.', 'Selected: Ctrl+Alt. Add more keys (up to 3) or Save.', 'Hotkey captured.'],
    'Ctrl+Alt+K',
    false,
  ],
  ['accepted the moment it is valid', 'Ctrl+Shift+Period', ['Escape', 'Ctrl', 'Period'], ['Hotkey cleared.', 'Selected: Ctrl. Add more keys (up to 3) or Save.', 'Hotkey captured.'], 'Ctrl+Period', false],
  ['a function key alone', 'Ctrl+Shift+Period', ['Escape', 'F8'], ['Hotkey cleared.', 'Hotkey captured.'], 'F8', false],
  ['a lone letter waits, then keeps the pressed order', 'Ctrl+Shift+Period', ['Escape', 'A', 'Ctrl'], ['Hotkey cleared.', 'Selected: A. Add more keys (up to 3) or Save.', 'Hotkey captured.'], 'A+Ctrl', false],
  [
    'a third modifier shows the validator and goes on',
    'Ctrl+Shift+Period',
    ['Escape', 'Ctrl', 'Alt', 'Shift'],
    ['Hotkey cleared.', 'Selected: Ctrl. Add more keys (up to 3) or Save.', 'Selected: Ctrl+Alt. Add more keys (up to 3) or Save.', 'A standard key must be included (e.g. Ctrl + Space).'],
    'Ctrl+Alt+Shift',
    true,
  ],
  [
    'three letters',
    'Ctrl+Shift+Period',
    ['Escape', 'A', 'B', 'C'],
    ['Hotkey cleared.', 'Selected: A. Add more keys (up to 3) or Save.', 'Selected: A+B. Add more keys (up to 3) or Save.', 'Use modifiers (Ctrl, Alt, Shift) with one key.'],
    'A+B+C',
    true,
  ],
  ['Delete and Backspace drop the last part, down to none', 'Ctrl+Shift+Period', ['Delete', 'Backspace', 'Delete', 'Delete'], ['Selected: Ctrl+Shift', 'Selected: Ctrl', 'Hotkey cleared.', 'Hotkey cleared.'], '', true],
  ['Escape clears on every repeat; a held letter adds nothing', 'Ctrl+Shift+Period', ['Escape', 'Ctrl', 'K*', 'Escape*'], ['Hotkey cleared.', 'Selected: Ctrl. Add more keys (up to 3) or Save.', 'Selected: Ctrl. Add more keys (up to 3) or Save.', 'Hotkey cleared.'], '', true],
  ['keys without a name and lone Tab are held back', 'Ctrl+Shift+Period', ['Escape', 'CapsLock', 'Tab'], ['Hotkey cleared.', 'Hotkey cleared.', 'Selected: Tab. Add more keys (up to 3) or Save.'], 'Tab', true],
  ['a capture starts from the assigned chord', 'Ctrl', ['Alt', 'Enter'], ['Selected: Ctrl+Alt. Add more keys (up to 3) or Save.', 'Hotkey captured.'], 'Ctrl+Alt+Enter', false],
];

test.each(CASES)('capture: %s', (_name, from, keys, statuses, chord, running) => {
  store.setHotkey('ptt', from);
  page.setCaptureTarget('ptt');
  expect(status()).toBe(PROMPT);
  const seen = [];
  for (const key of keys) {
    const event = press(key);
    expect(event.defaultPrevented).toBe(true);
    seen.push(status());
  }
  expect(seen).toEqual(statuses);
  expect(store.getCurrentSettings().pushToTalkHotkey).toBe(chord);
  expect(document.getElementById('btn-capture-ptt').getAttribute('aria-pressed')).toBe(running ? 'true' : 'false');
  // Once the capture has ended, keys pass to the page again.
  if (!running) expect(press('K').defaultPrevented).toBe(false);
});

test('a capture swallows keys everywhere, and only its own pills change', () => {
  store.setHotkey('wake', 'Ctrl+Alt+A');
  store.setHotkey('hf', 'Ctrl+Alt+F');
  page.renderHotkeyPills('pills-hf', 'Ctrl+Alt+F');
  const field = document.getElementById('wake-phrase');
  const heard = vi.fn();
  field.addEventListener('keydown', heard);
  expect(press('Q', field).defaultPrevented).toBe(false);
  expect(heard).toHaveBeenCalledTimes(1);

  page.setCaptureTarget('wake');
  const event = press('Escape', field);
  expect(event.defaultPrevented).toBe(true);
  expect(heard).toHaveBeenCalledTimes(1);
  expect(document.getElementById('pills-wake').textContent).toBe('Click to set');
  expect(document.getElementById('pills-hf').textContent).toBe('CtrlAltF');
  expect(store.getCurrentSettings().wakeHotkey).toBe('');

  // Another capture button moves the capture; the first chord stays as it was.
  page.setCaptureTarget('hf');
  const pressed = ['wake', 'ptt', 'hf'].map((kind) => document.getElementById(`btn-capture-${kind}`).getAttribute('aria-pressed'));
  expect(pressed).toEqual(['false', 'false', 'true']);
  expect(document.getElementById('btn-capture-hf').classList.contains('outline-2')).toBe(true);
  expect(document.getElementById('btn-capture-wake').classList.contains('outline-2')).toBe(false);
  press('Delete');
  expect(store.getCurrentSettings()).toMatchObject({ wakeHotkey: '', handsFreeHotkey: 'Ctrl+Alt' });
});

test('pills: keycaps as formatHotkey labels them, or a dimmed prompt', () => {
  page.renderHotkeyPills('pills-ptt', 'Ctrl+Shift+Period');
  const caps = [...document.querySelectorAll('#pills-ptt kbd')].map((kbd) => kbd.textContent);
  expect(caps).toEqual(['Ctrl', 'Shift', '.']);
  for (const chord of ['', '   ', undefined]) {
    page.renderHotkeyPills('pills-ptt', chord);
    const only = document.getElementById('pills-ptt').children;
    expect(only.length).toBe(1);
    expect(only[0].tagName).toBe('SPAN');
    expect(only[0].textContent).toBe('Click to set');
  }
  expect(() => page.renderHotkeyPills('no-such-element', 'Ctrl+A')).not.toThrow();
});

test('status texts clear themselves after 3,800 ms; earlier timers are not cancelled', () => {
  vi.useFakeTimers();
  page.setSaveStatus('Saved.');
  vi.advanceTimersByTime(2000);
  page.setSaveStatus('Saved.');
  vi.advanceTimersByTime(1799);
  expect(status()).toBe('Saved.');
  vi.advanceTimersByTime(1);
  expect(status()).toBe('');

  page.setSaveStatus('Saved.');
  vi.advanceTimersByTime(1000);
  page.setSaveStatus('Hotkey cleared.');
  vi.advanceTimersByTime(2800);
  expect(status()).toBe('Hotkey cleared.');
  vi.advanceTimersByTime(1000);
  expect(status()).toBe('');
});
