// The realtime conversation link: a voice session from the backend, a WebSocket to its relay that
// takes the microphone chunks as they come, and gapless playback of the spoken replies.
//
// Reply audio plays on the page's one audio context, the one the sound cues use. In the program's
// web view only the first audio context a page makes ever runs: one made later (a playback context
// of its own at 16 kHz, say) stays suspended and silent, resume() or not, even once the first is
// closed. The replies stay 16 kHz buffers, which the audio engine converts to the output's rate.
// The link is closed the moment its conversation ends: its message handler is detached and its
// queued replies are stopped then, whether or not the relay ever answers the close, so nothing a
// relay sends afterwards is decoded or heard. The socket itself is the program's (relaySocket.js
// says why): it ends the connection when asked, whatever the relay does.
import { authClient, settingsStore } from '../shared/index.js';
import { getToneContext } from './sound.js';
import { OPEN, openRelaySocket } from './relaySocket.js';

const REPLY_RATE = 16000;
const PHASE_RESET_DELAY_MS = 100;
const PHASE_CLOCK_SLACK_S = 0.005;
// A reply frame above this (about 33 s of audio) is dropped unread: a relay sends speech in short
// pieces, and a frame this size is an attack or a fault, not a reply.
export const MAX_REPLY_BYTES = 1024 * 1024;
// The base64 of the largest reply, and room for a JSON wrapper around it.
const MAX_REPLY_TEXT = Math.ceil(MAX_REPLY_BYTES / 3) * 4 + 4096;
// Reply audio queued ahead of the clock; a reply that would end later than this is dropped.
export const MAX_QUEUED_S = 60;

// RealtimeLink. `playback` is the current socket's output: its context and the reply sources
// queued on it.
const link = {
  socket: null,
  session: null,
  playbackContext: null,
  playbackCursor: 0,
  onPhase: null,
  phaseResetTimer: null,
  playback: null,
};

// Each start gets a number; closing the link moves it on, so a start still awaiting its session
// when its conversation ends opens no socket.
let generation = 0;

export function relayUrl(base, sessionToken, accessToken) {
  const wsBase = base.slice(0, 4) === 'http' ? `ws${base.slice(4)}` : base;
  return `${wsBase}/realtime?key=${encodeURIComponent(sessionToken)}&token=${encodeURIComponent(accessToken)}`;
}

const failureText = (failure) => (failure instanceof Error ? failure.message : String(failure));

export async function startConversationLink(onPhase) {
  const started = generation;
  try {
    const settings = await settingsStore.loadSettings();
    const { data } = await authClient.auth.getSession();
    const session = data?.session;
    if (!session) {
      console.error('[Realtime] No auth session — cannot start conversation.');
      return;
    }
    if (started !== generation) return;
    await openRealtimeSession(settings.apiBaseUrl, session.access_token, onPhase);
    if (started !== generation) {
      link.session = null;
      return;
    }
    connectRealtime(settings.apiBaseUrl, session.access_token);
  } catch (failure) {
    if (failureText(failure) === 'SESSION_EXPIRED') console.error('[Realtime] Session expired. Please sign in again.');
    else console.error('Failed to start conversation:', failure);
  }
}

export async function openRealtimeSession(base, accessToken, onPhase) {
  link.onPhase = onPhase ?? null;
  const response = await fetch(`${base}/inworld/session`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${accessToken}` },
  });
  if (response.status === 401) throw new Error('SESSION_EXPIRED');
  if (!response.ok) throw new Error('Failed to init Inworld session');
  const session = await response.json();
  // Without a text key the relay cannot be reached: a failed start rather than a socket bound to fail.
  if (!session || typeof session.token !== 'string') throw new Error('Failed to init Inworld session: no session token');
  link.session = session;
  return session;
}

export function connectRealtime(base, accessToken) {
  if (!link.session) throw new Error('No session active');
  const context = getToneContext();
  if (!context) throw new Error('No audio output');
  context.resume().catch(() => {});
  const playback = { context, sources: new Set(), ended: false };
  link.playback = playback;
  link.playbackContext = context;
  link.playbackCursor = context.currentTime;
  const socket = openRelaySocket(relayUrl(base, link.session.token, accessToken));
  socket.binaryType = 'blob';
  socket.onopen = () => console.log('[Realtime] Connected');
  socket.onmessage = (event) => handleDownlink(playback, event.data);
  socket.onerror = (event) => console.error('[Realtime] Socket error:', event);
  socket.onclose = () => {
    console.log('[Realtime] Socket closed');
    endPlayback(playback);
  };
  link.socket = socket;
}

// Stops the replies queued on `playback`; later frames find it ended. The context stays: the cues
// go on using it.
function endPlayback(playback) {
  if (playback.ended) return;
  playback.ended = true;
  for (const source of playback.sources) source.stop();
  playback.sources.clear();
  if (link.playback === playback) {
    link.playback = null;
    link.playbackContext = null;
  }
}

async function handleDownlink(playback, data) {
  try {
    if (typeof data === 'string') {
      if (data.length > MAX_REPLY_TEXT) return;
      let message;
      try {
        message = JSON.parse(data);
      } catch {
        queueReply(playback, decodeBase64(data));
        return;
      }
      if (message && typeof message === 'object' && message.audio) queueReply(playback, decodeBase64(message.audio));
      return;
    }
    if (data.size > MAX_REPLY_BYTES) return;
    const bytes = new Uint8Array(await data.arrayBuffer());
    // The conversation may have ended while the frame was read.
    queueReply(playback, bytes);
  } catch {
    // A frame that does not decode is dropped alone; the link stays open.
  }
}

function decodeBase64(text) {
  if (typeof text !== 'string') throw new Error('reply audio is not text');
  if (text.length > MAX_REPLY_TEXT) throw new Error('reply audio is too long');
  // atob applies the web platform's forgiving base64 rule and throws on anything else.
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function playBase64Audio(text) {
  playPcm16(decodeBase64(text));
}

export function playPcm16(bytes) {
  if (link.playback) queueReply(link.playback, bytes);
}

function queueReply(playback, bytes) {
  if (playback.ended) return;
  const { context } = playback;
  if (bytes.length === 0 || bytes.length % 2 !== 0) throw new Error('reply audio is not 16-bit PCM');
  if (bytes.length > MAX_REPLY_BYTES) throw new Error('reply audio is too long');
  const count = bytes.length / 2;
  const start = Math.max(context.currentTime, link.playbackCursor);
  if (start + count / REPLY_RATE - context.currentTime > MAX_QUEUED_S) throw new Error('reply audio queue is full');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const samples = new Float32Array(count);
  for (let i = 0; i < count; i += 1) samples[i] = view.getInt16(i * 2, true) / 32768;
  const buffer = context.createBuffer(1, count, REPLY_RATE);
  buffer.copyToChannel(samples, 0);
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  source.onended = () => playback.sources.delete(source);
  playback.sources.add(source);
  if (context.state === 'suspended') context.resume().catch(() => {});
  source.start(start);
  link.playbackCursor = start + count / REPLY_RATE;
  if (link.onPhase) {
    link.onPhase('assistant');
    if (link.phaseResetTimer !== null) clearTimeout(link.phaseResetTimer);
    schedulePhaseReset(context, link.onPhase);
  }
}

// "user" once the queued replies have played and PHASE_RESET_DELAY_MS more. On a busy machine the
// audio clock falls behind the page's timers, so a timer that fires before the clock is there waits
// for the rest; a context that no longer runs (cut by the end of the link) plays nothing more.
function schedulePhaseReset(context, onPhase) {
  const left = () => link.playbackCursor + PHASE_RESET_DELAY_MS / 1000 - context.currentTime;
  link.phaseResetTimer = setTimeout(() => {
    if (context.state === 'running' && left() > PHASE_CLOCK_SLACK_S) {
      schedulePhaseReset(context, onPhase);
      return;
    }
    link.phaseResetTimer = null;
    onPhase('user');
  }, left() * 1000);
}

export function sendRealtimeAudio(text) {
  if (link.socket && link.socket.readyState === OPEN) link.socket.send(text);
}

export function closeRealtime() {
  generation += 1;
  if (link.socket) {
    // Nothing the relay sends from here on is decoded, even if it never answers the close.
    link.socket.onmessage = null;
    link.socket.close();
  }
  if (link.playback) endPlayback(link.playback);
  link.socket = null;
  link.session = null;
}
