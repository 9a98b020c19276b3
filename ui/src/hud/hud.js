import { ipc, dom } from '../shared/index.js';

ipc.listenEvent('settings_updated', () => {});
ipc.getWindow('main').then((main) => {
  dom.byId('hud-shell').dataset.main = main ? 'found' : 'missing';
});
