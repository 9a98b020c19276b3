// The Voice Workspace page: its status line. The settings form arrives with the page's own work.
import { dom } from '../shared/index.js';

const STATUS_CLEAR_MS = 3800;

export function setSaveStatus(text) {
  const line = dom.byId('save-status');
  if (!line) return;
  line.textContent = text;
  if (!text) return;
  setTimeout(() => {
    if (line.textContent === text) line.textContent = '';
  }, STATUS_CLEAR_MS);
}

export function renderSettings() {}
