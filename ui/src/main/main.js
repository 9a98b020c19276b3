import { ipc, dom } from '../shared/index.js';
import logoUrl from '../assets/icon.jpg';

dom.byId('logo').src = logoUrl;
ipc.listenEvent('deep-link://new-url', (event) => {
  dom.byId('status').textContent = `link: ${event.payload.join(' ')}`;
});
ipc.listenEvent('settings_updated', () => {});
