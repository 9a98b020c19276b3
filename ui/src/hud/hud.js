// The HUD page: boots on the stored sign-in session, then follows the native listening events,
// the main page's settings notices and the pointer.
import { ipc, authClient } from '../shared/index.js';
import { el, hud, toggleClass } from './state.js';
import { resetWaveBars, stopWaveAnimation } from './waves.js';
import { startPeriodicChime } from './sound.js';
import {
  applyListeningState,
  applyPhase,
  refreshHotkeyHint,
  restGlobeWhenFaded,
  setHudExpanded,
  setRecordingLook,
  setVoiceLook,
  showHotkeyHint,
} from './view.js';
import { registerInputHandlers } from './controls.js';
import { restLooksWhenShown } from './shownAtRest.js';
import { closeRealtime, sendRealtimeAudio, startConversationLink } from './realtimeLink.js';

const VOICE_MODES = new Set(['conversation', 'wake-hotkey']);
const WAKE_SOURCES = new Set(['voice', 'hotkey']);

function onListeningStarted({ payload }) {
  hud.mode = typeof payload?.mode === 'string' ? payload.mode : '';
  applyListeningState(true);
  if (VOICE_MODES.has(hud.mode)) setVoiceLook(true);
  setHudExpanded(true);
  if (hud.mode === 'conversation') startConversationLink(applyPhase);
}

function onListeningStopped() {
  applyListeningState(false);
  hud.mode = '';
  setVoiceLook(false);
  setHudExpanded(false);
  closeRealtime();
}

function onSettingsUpdated({ payload }) {
  showHotkeyHint(payload?.pushToTalkHotkey);
}

function onListeningPhase({ payload }) {
  applyPhase(payload?.phase === 'assistant' ? 'assistant' : 'user');
}

function onAudioChunk({ payload }) {
  if (hud.mode === 'conversation' && typeof payload === 'string') sendRealtimeAudio(payload);
}

function onWake({ payload }) {
  if (!WAKE_SOURCES.has(payload?.source)) return;
  setVoiceLook(true);
  setHudExpanded(true);
}

const EVENT_HANDLERS = [
  ['listening_started', onListeningStarted],
  ['listening_stopped', onListeningStopped],
  ['settings_updated', onSettingsUpdated],
  ['listening_phase', onListeningPhase],
  ['audio_chunk', onAudioChunk],
  ['wake', onWake],
];

// A handler's failure must not stop the page from hearing the next event.
const guarded = (handler) => (event) => {
  try {
    handler(event);
  } catch (error) {
    console.error(error);
  }
};

export function initHud() {
  if (hud.initialised) return;
  hud.initialised = true;
  setHudExpanded(false);
  setRecordingLook(false);
  stopWaveAnimation();
  resetWaveBars();
  restGlobeWhenFaded();
  startPeriodicChime();
  refreshHotkeyHint();
  for (const [name, handler] of EVENT_HANDLERS) ipc.listenEvent(name, guarded(handler)).catch((error) => console.error(error));
  registerInputHandlers();
  restLooksWhenShown();
}

function applySession(session) {
  toggleClass(el.root(), 'hidden', !session);
  if (session) initHud();
}

export function bootHud() {
  authClient.auth.onAuthStateChange((_event, session) => applySession(session));
  authClient.auth
    .getSession()
    .then(({ data }) => applySession(data?.session ?? null))
    .catch((error) => console.error(error));
}

bootHud();
