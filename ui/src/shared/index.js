import '../styles/app.css';

export * as ipc from './ipc.js';
export * as dom from './dom.js';
