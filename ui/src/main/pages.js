// Switching between the two workspace pages, with a short fade of the page area.
import { dom } from '../shared/index.js';
import { renderHistory } from './historyPage.js';

const PAGE_TITLES = { shortcuts: 'Voice Workspace', history: 'History & Transcripts' };

export const SWAP_DELAY_MS = 50;
export const SETTLE_MS = 150;

export function showPage(name) {
  const main = dom.query('.app-main');
  if (!main) return;
  main.classList.add('page-transition-out');
  setTimeout(() => {
    for (const section of document.querySelectorAll('.page-section')) section.classList.add('hidden');
    dom.byId(`page-${name}`)?.classList.remove('hidden');
    // The two pages share one scrolling area: each opens at its top, not where the other was left.
    main.scrollTo({ top: 0, behavior: 'instant' });
    for (const button of document.querySelectorAll('.nav-btn')) {
      button.classList.toggle('nav-btn-active', button.dataset.nav === name);
    }
    const title = dom.byId('current-page-title');
    if (title && Object.hasOwn(PAGE_TITLES, name)) title.textContent = PAGE_TITLES[name];
    dom.byId('history-controls')?.classList.toggle('hidden', name !== 'history');
    main.classList.remove('page-transition-out');
    main.classList.add('page-transition-in');
    setTimeout(() => main.classList.remove('page-transition-in'), SETTLE_MS);
    if (name === 'history') {
      renderHistory().catch((error) => console.error(error));
    }
  }, SWAP_DELAY_MS);
}
