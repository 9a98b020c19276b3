// A settings record as the native side answers get_settings with its own defaults.
export const NATIVE_SETTINGS = Object.freeze({
  apiBaseUrl: 'http://127.0.0.1:4000',
  pushToTalkHotkey: 'Ctrl+Shift+Period',
  handsFreeHotkey: 'Ctrl+Alt+F',
  autoApply: true,
  handsFreeEnabled: true,
  voiceWakeEnabled: false,
  overlayEnabled: true,
  wakePhrase: 'hey zorvane',
  wakeHotkey: 'Ctrl+Alt+A',
});
