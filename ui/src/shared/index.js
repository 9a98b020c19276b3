import '../styles/app.css';

export * as ipc from './ipc.js';
export * as dom from './dom.js';
export * as hotkeyChords from './hotkeyChords.js';
export * as settingsStore from './settingsStore.js';
export { authClient } from './authClient.js';
