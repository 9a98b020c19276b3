// The History page: the local transcripts, newest first, filtered by timeframe and search text,
// with totals of what is shown; copying a transcript; and wiping the history, local and cloud.
import { ipc, dom } from '../shared/index.js';
import { h, icon } from './elements.js';
import { setSaveStatus } from './voiceWorkspace.js';
import { syncHistory, clearCloudHistory, CLOUD_DELETE_FAILED, CLOUD_DELETE_UNCONFIRMED } from './cloudSync.js';

export const SEARCH_DELAY_MS = 250;
export const COPIED_MS = 2000;
export const CLOUD_NOT_CLEARED = 'Local history purged. Cloud copy could not be deleted.';
export const CLOUD_NOT_CONFIRMED = 'Local history purged. Cloud copy could not be confirmed deleted.';
const CLOUD_NOTICES = { [CLOUD_DELETE_FAILED]: CLOUD_NOT_CLEARED, [CLOUD_DELETE_UNCONFIRMED]: CLOUD_NOT_CONFIRMED };

let historyTimeframe = '7';
let searchTimer = null;
// Counts the clears begun. A clear can end long after the user left its dialog (a cloud delete
// waits for an upload in flight); only the one begun last may then say how the wipe ended.
let clearsBegun = 0;

// RFC 3339 and the other ISO forms the web platform reads the same way everywhere. The fraction is
// cut to milliseconds first: the native side writes 3, 6 or 9 digits, the platform takes only 3.
const ISO_DATE_TIME = /^(\d{4}-\d{2}-\d{2})(?:[Tt ](\d{2}:\d{2}(?::\d{2})?)(?:\.(\d+))?([Zz]|[+-]\d{2}:\d{2})?)?$/;

export function parseDateTime(text) {
  if (typeof text !== 'string') return null;
  const match = ISO_DATE_TIME.exec(text.trim());
  if (!match) return null;
  const [, date, time, fraction, offset] = match;
  let normal = date;
  if (time) {
    normal += `T${time}`;
    if (fraction) normal += `${time.length === 5 ? ':00' : ''}.${fraction.slice(0, 3).padEnd(3, '0')}`;
    if (offset) normal += offset.toUpperCase();
  }
  const value = new Date(normal);
  return Number.isNaN(value.getTime()) ? null : value;
}

const number = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

const roundHalfUp = (value) => Math.floor(value + 0.5);

export function formatDuration(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '0s';
  if (seconds < 1) return `${roundHalfUp(seconds * 1000)}ms`;
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = Math.floor(seconds % 60);
  const pieces = [];
  if (hours > 0) pieces.push(`${hours}h`);
  if (minutes > 0) pieces.push(`${minutes}m`);
  if (rest > 0 && hours === 0) pieces.push(`${rest}s`);
  return pieces.join(' ');
}

// One formatter of each kind for the page's life. Every Intl formatter holds a formatter of the
// platform's locale library, tens of kB outside the script heap that the collector does not
// count, and a render formats every shown entry: one formatter per entry let each dictation's
// re-render leave megabytes behind that a collection came for only much later.
let dateFormat = null;
let wordFormat = null;

export function formatHistoryDate(text) {
  const value = parseDateTime(text);
  if (!value) return text;
  dateFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });
  return dateFormat.format(value);
}

export function wordsPerMinute(words, seconds) {
  return seconds / 60 > 0 ? roundHalfUp(words / (seconds / 60)) : 0;
}

// The totals describe the shown entries: total words over total minutes, not a mean of rates.
export function historyTotals(entries) {
  let seconds = 0;
  let words = 0;
  for (const entry of entries) {
    seconds += number(entry.durationSecs);
    words += number(entry.wordCount);
  }
  return { seconds, words, wpm: wordsPerMinute(words, seconds) };
}

export function renderHistoryStats(entries) {
  const { seconds, words, wpm } = historyTotals(entries);
  const set = (id, text) => {
    const element = dom.byId(id);
    if (element) element.textContent = text;
  };
  set('stat-time', formatDuration(seconds));
  wordFormat ??= new Intl.NumberFormat();
  set('stat-words', wordFormat.format(words));
  set('stat-wpm', String(wpm));
}

// Calendar days in local time: the same wall-clock time that many days back, whatever a
// daylight-saving change in between does to the length of the span.
export function timeframeCutoff(timeframe, now = new Date()) {
  if (timeframe !== '7' && timeframe !== '30') return null;
  const cutoff = new Date(now.getTime());
  cutoff.setDate(cutoff.getDate() - Number(timeframe));
  return cutoff;
}

export function filterHistory(entries, { timeframe, search, now = new Date() }) {
  const cutoff = timeframeCutoff(timeframe, now);
  const needle = String(search ?? '').toLowerCase();
  return entries.filter((entry) => {
    if (cutoff) {
      const created = parseDateTime(entry.createdAt);
      if (!created || created < cutoff) return false;
    }
    return needle === '' || String(entry.text ?? '').toLowerCase().includes(needle);
  });
}

function copyButton(text) {
  const glyph = icon('content_copy');
  const button = h('button', { type: 'button', className: 'history-copy liquid-glass', title: 'Copy to clipboard', 'aria-label': 'Copy to clipboard' }, [glyph]);
  button.addEventListener('click', async (event) => {
    event.stopPropagation();
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.error(error);
      return;
    }
    glyph.textContent = 'check';
    glyph.classList.add('history-copied');
    setTimeout(() => {
      glyph.textContent = 'content_copy';
      glyph.classList.remove('history-copied');
    }, COPIED_MS);
  });
  return button;
}

const metric = (name, value, unit) =>
  h('span', { className: 'history-metric' }, [icon(name), h('span', { text: String(value) }), unit && h('span', { className: 'text-white/35', text: unit })]);

function historyItem(entry) {
  const seconds = number(entry.durationSecs);
  const words = number(entry.wordCount);
  const text = String(entry.text ?? '');
  return h('article', { className: 'history-item relative p-5' }, [
    copyButton(text),
    h('p', { className: 'history-text', text }),
    h('div', { className: 'history-footer' }, [
      h('span', { className: 'history-date', text: formatHistoryDate(entry.createdAt) }),
      h('div', { className: 'history-metrics' }, [
        metric('description', words, 'words'),
        metric('schedule', formatDuration(seconds)),
        metric('speed', wordsPerMinute(words, seconds), 'wpm'),
      ]),
    ]),
  ]);
}

// The items of the last render, by what they show. Every dictation re-renders the whole list,
// hidden page or not: a render takes over the items of the entries it still shows and builds
// only the others, instead of building hundreds of items anew for each dictation.
let shownItems = new Map();

const itemKey = (entry) => JSON.stringify([entry.id, entry.text, entry.createdAt, entry.durationSecs, entry.wordCount]);

export async function renderHistory() {
  const list = dom.byId('history-list');
  const empty = dom.byId('history-empty');
  if (!list || !empty) return;
  const stored = await ipc.invokeCommand('history_list');
  if (!Array.isArray(stored)) throw new Error('history_list answered without a list');
  const shown = filterHistory([...stored].reverse(), { timeframe: historyTimeframe, search: dom.byId('history-search')?.value });
  // One step after the answer: overlapping renders never mix, the last answer is what shows.
  const previous = shownItems;
  shownItems = new Map();
  const items = shown.map((entry) => {
    const key = itemKey(entry);
    const item = previous.get(key) ?? historyItem(entry);
    previous.delete(key);
    shownItems.set(key, item);
    return item;
  });
  placeItems(list, items);
  renderHistoryStats(shown);
  if (shown.length === 0) {
    empty.classList.remove('hidden');
    return;
  }
  empty.classList.add('hidden');
}

// Leaves the items that keep their place where they are. Every item inserted starts its entrance
// animation, and while the window is hidden each animation so started stays with the page until
// the window shows again: re-inserting the whole list after each dictation piled them up.
function placeItems(list, items) {
  const kept = new Set(items);
  for (const node of [...list.childNodes]) if (!kept.has(node)) node.remove();
  items.forEach((item, index) => {
    const at = list.children[index] ?? null;
    if (at !== item) list.insertBefore(item, at);
  });
}

const logFailure = (error) => console.error(error);

export function initTimeframeDropdown() {
  const dropdown = dom.byId('timeframe-dropdown');
  const trigger = dom.byId('timeframe-trigger');
  const menu = dom.byId('timeframe-menu');
  const label = dom.byId('timeframe-label');
  if (!trigger || !menu || !label) return;
  const close = () => menu.classList.add('hidden');
  trigger.addEventListener('click', (event) => {
    event.stopPropagation();
    menu.classList.toggle('hidden');
  });
  for (const option of menu.querySelectorAll('.timeframe-option')) {
    option.addEventListener('click', () => {
      historyTimeframe = option.dataset.value || '7';
      label.textContent = option.textContent.trim() || '7 Days';
      close();
      renderHistory().catch(logFailure);
    });
  }
  dropdown?.addEventListener('mouseleave', close);
  document.addEventListener('click', (event) => {
    if (!(dropdown ?? menu).contains(event.target)) close();
  });
}

// A cloud copy a clear left behind is told on this page, where the clear was asked for, and stays
// until the user dismisses it or clears again: the workspace's status line is out of sight here
// and fades after a few seconds.
function showHistoryNotice(text) {
  const notice = dom.byId('history-notice');
  const line = dom.byId('history-notice-text');
  if (!notice || !line) return;
  line.textContent = text;
  notice.classList.remove('hidden');
}

function hideHistoryNotice() {
  dom.byId('history-notice')?.classList.add('hidden');
}

export function showClearHistoryModal() {
  const layer = dom.byId('modal-container');
  if (!layer) return;
  const confirm = h('button', {
    id: 'confirm-delete',
    type: 'button',
    className:
      'w-full rounded-xl bg-red-600 py-3 text-[12px] font-extrabold uppercase tracking-widest text-white transition-all hover:bg-red-500 disabled:cursor-wait disabled:opacity-70',
    text: 'DELETE EVERYTHING',
  });
  const cancel = h('button', {
    id: 'cancel-delete',
    type: 'button',
    className: 'mt-2 w-full rounded-xl py-2.5 text-[12px] font-bold text-white/50 transition-all hover:bg-white/5 hover:text-white/80',
    text: 'Cancel',
  });
  cancel.addEventListener('click', () => layer.classList.add('hidden'));
  confirm.addEventListener('click', async () => {
    const clear = ++clearsBegun;
    confirm.disabled = true;
    confirm.replaceChildren(h('span', { className: 'animate-pulse', text: 'Wiping Data...' }));
    hideHistoryNotice();
    try {
      await ipc.invokeCommand('history_clear');
      const cloud = await clearCloudHistory();
      await renderHistory();
      // The layer is shared: by now it may hold the change-password dialog or another clear's.
      if (dialog.parentNode === layer) layer.classList.add('hidden');
      if (clear !== clearsBegun) return;
      setSaveStatus('Workspace Purged.');
      // The local wipe stands either way; a cloud copy left behind is said, not passed over.
      if (CLOUD_NOTICES[cloud]) showHistoryNotice(CLOUD_NOTICES[cloud]);
    } catch (error) {
      console.error(error);
      confirm.disabled = false;
      confirm.replaceChildren('Error - Try Again');
    }
  });
  const dialog = h('div', { className: 'liquid-glass relative w-full max-w-[320px] rounded-[28px] p-6 text-center', role: 'dialog', 'aria-modal': 'true' }, [
    h('p', { className: 'text-[10px] font-bold uppercase tracking-[0.3em] text-red-400/80', text: 'Security Check' }),
    h('h2', { className: 'mt-2 text-xl font-extrabold text-white', text: 'Delete Completely?' }),
    h('p', {
      className: 'mt-3 mb-6 text-[13px] leading-relaxed text-white/60',
      text: 'This will permanently wipe all local and cloud transcripts. This action cannot be undone.',
    }),
    confirm,
    cancel,
  ]);
  layer.replaceChildren(dialog);
  layer.classList.remove('hidden');
}

export function initHistoryPage() {
  dom.byId('btn-history-clear')?.addEventListener('click', showClearHistoryModal);
  dom.byId('history-notice-dismiss')?.addEventListener('click', hideHistoryNotice);
  initTimeframeDropdown();
  dom.byId('history-search')?.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => renderHistory().catch(logFailure), SEARCH_DELAY_MS);
  });
}

// After each dictation: the list first, and the cloud copy only once the list rendered.
export function listenForTranscripts() {
  return ipc.listenEvent('transcript_final', () => {
    renderHistory().then(syncHistory, logFailure);
  });
}
