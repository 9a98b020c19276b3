import * as store from '../../../ui/src/shared/settingsStore.js';
import { NATIVE_SETTINGS } from '../nativeSettings.mjs';

const NATIVE = NATIVE_SETTINGS;

// A scripted shell: answers get_settings with a fixed record and records every call.
function scriptShell({ settings = NATIVE, failGet = null, failSave = null } = {}) {
  const calls = [];
  window.__VUSK_SHELL__ = {
    invoke: async (cmd, args) => {
      calls.push([cmd, structuredClone(args)]);
      if (cmd === 'get_settings') {
        if (failGet) throw failGet;
        return structuredClone(settings);
      }
      if (cmd === 'save_settings') {
        if (failSave) throw failSave;
        return null;
      }
      throw `unknown command ${cmd}`;
    },
    emit: async (event, payload) => {
      calls.push([`emit:${event}`, payload]);
    },
    listen: async () => async () => {},
    window: { getByLabel: async () => null, current: () => null },
  };
  return calls;
}

afterEach(() => {
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

test('sanitizeHotkey', () => {
  expect(store.sanitizeHotkey('  Ctrl+A  ', 'F')).toBe('Ctrl+A');
  expect(store.sanitizeHotkey('', 'F')).toBe('F');
  expect(store.sanitizeHotkey('   ', 'F')).toBe('F');
  expect(store.sanitizeHotkey(undefined, 'F')).toBe('F');
  expect(store.sanitizeHotkey(null, 'F')).toBe('F');
  expect(store.sanitizeHotkey('Ctrl+Alt+Shift+A', 'F')).toBe('F');
  expect(store.sanitizeHotkey('Ctrl+Alt+Shift+A', 'F', 4)).toBe('Ctrl+Alt+Shift+A');
  // Empty pieces count: a lone plus is two pieces, three pluses are four.
  expect(store.sanitizeHotkey('+', 'F')).toBe('+');
  expect(store.sanitizeHotkey('+++', 'F')).toBe('F');
});

describe('loadSettings write-back', () => {
  test.each([
    ['sound record: nothing saved', {}, null],
    ['blanks around a hotkey are trimmed and saved', { handsFreeHotkey: ' Ctrl+Alt+F ' }, { handsFreeHotkey: 'Ctrl+Alt+F' }],
    ['a blank hotkey takes the web default', { wakeHotkey: '  ' }, { wakeHotkey: 'Ctrl+Alt+A' }],
    ['four parts take the web default', { pushToTalkHotkey: 'Ctrl+Alt+Shift+K' }, { pushToTalkHotkey: 'Ctrl+Shift+Period' }],
  ])('%s', async (_name, override, expectedChange) => {
    const calls = scriptShell({ settings: { ...NATIVE, ...override } });
    const result = await store.loadSettings();
    const expected = { ...NATIVE, ...override, ...expectedChange };
    expect(result).toEqual(expected);
    expect(store.getCurrentSettings()).toBe(result);
    const saves = calls.filter(([cmd]) => cmd === 'save_settings');
    expect(saves).toEqual(expectedChange ? [['save_settings', { settings: expected }]] : []);
  });

  test('an empty wake phrase takes the default in memory only; a phrase of blanks stays', async () => {
    let calls = scriptShell({ settings: { ...NATIVE, wakePhrase: '' } });
    expect((await store.loadSettings()).wakePhrase).toBe('hey zorvan');
    expect(calls.map(([cmd]) => cmd)).toEqual(['get_settings']);

    calls = scriptShell({ settings: { ...NATIVE, wakePhrase: '   ' } });
    expect((await store.loadSettings()).wakePhrase).toBe('   ');
  });

  test('a failed read rejects and keeps the record; a failed write-back is only logged', async () => {
    scriptShell();
    const before = await store.loadSettings();
    scriptShell({ failGet: 'read settings: boom' });
    await expect(store.loadSettings()).rejects.toBe('read settings: boom');
    expect(store.getCurrentSettings()).toBe(before);

    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    scriptShell({ settings: { ...NATIVE, wakeHotkey: '' }, failSave: 'hotkey taken' });
    const result = await store.loadSettings();
    expect(result.wakeHotkey).toBe('Ctrl+Alt+A');
    expect(logged).toHaveBeenCalledWith('hotkey taken');
  });
});

test('saveSettingsFromForm overlays the form on a fresh native record and keeps apiBaseUrl and autoApply', async () => {
  const stored = { ...NATIVE, apiBaseUrl: 'http://stored.example', autoApply: false };
  scriptShell();
  await store.loadSettings();
  store.setHotkey('ptt', 'Ctrl+Space');
  store.setHotkey('bogus', 'X');
  document.body.innerHTML = `
    <input type="checkbox" id="hands-free-enabled" checked>
    <input type="checkbox" id="voice-wake-enabled">
    <input id="wake-phrase" value="  hello there ">`;
  const calls = scriptShell({ settings: stored });
  await store.saveSettingsFromForm();
  expect(calls.at(-1)).toEqual([
    'save_settings',
    {
      settings: {
        ...stored,
        pushToTalkHotkey: 'Ctrl+Space',
        handsFreeEnabled: true,
        voiceWakeEnabled: false,
        overlayEnabled: true, // missing switch counts as ticked
        wakePhrase: 'hello there',
      },
    },
  ]);

  document.body.innerHTML = '<input id="wake-phrase" value="   ">';
  scriptShell({ settings: stored, failSave: 'Invalid hotkey' });
  await expect(store.saveSettingsFromForm()).rejects.toBe('Invalid hotkey');
  expect(store.getCurrentSettings()).toMatchObject({ wakePhrase: 'hey zorvan', handsFreeEnabled: false, apiBaseUrl: 'http://stored.example' });
});

test('resetSettings writes the web defaults; notifySettingsUpdated sends the push-to-talk chord alone', async () => {
  const calls = scriptShell();
  const result = await store.resetSettings();
  expect(result).toEqual({ ...store.UI_DEFAULT_SETTINGS });
  expect(result).toMatchObject({ apiBaseUrl: 'http://127.0.0.1:4000', handsFreeEnabled: false, wakePhrase: 'hey zorvan' });
  await store.notifySettingsUpdated();
  expect(calls).toEqual([
    ['save_settings', { settings: result }],
    ['emit:settings_updated', { pushToTalkHotkey: 'Ctrl+Shift+Period' }],
  ]);
});
