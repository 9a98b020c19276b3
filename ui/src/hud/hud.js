// The overlay page. For now it keeps the shared modules loaded, follows the main page's settings
// notice and finds the main window; the overlay's controls come with the page's own work.
import { ipc, dom } from '../shared/index.js';

ipc.listenEvent('settings_updated', () => {}).catch((error) => console.error(error));
ipc
  .getWindow('main')
  .then((main) => {
    const root = dom.byId('hud-root');
    if (root) root.dataset.main = main ? 'found' : 'missing';
  })
  .catch((error) => console.error(error));
