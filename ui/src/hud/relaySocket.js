// The relay socket of a conversation, held by the program rather than by the web view, behind the
// face of a WebSocket (readyState, send, close and the four handlers) so the link reads as it would
// with one: commands realtime_open / realtime_send / realtime_close, and the program's
// "realtime_link" events for what the relay does.
//
// Why not the web view's own WebSocket: its network process reads a socket's frames in one loop
// for as long as more are waiting, so a relay that sends faster than that loop reads holds the
// whole network process, the page's Close and every later request with it, until the relay stops,
// which a hostile one never does. The program's link ends when asked, whatever the relay does, and
// ends a relay that sends far more audio than can be played.
import { ipc } from '../shared/index.js';

export const CONNECTING = 0;
export const OPEN = 1;
export const CLOSING = 2;
export const CLOSED = 3;

const sockets = new Map();
let listening = null;
let opened = 0;
// Link names are the page's own; the time keeps them apart across reloads of the page.
const pageMark = Date.now().toString(36);

function onLinkEvent({ payload }) {
  const socket = sockets.get(payload?.link);
  if (socket) socket.deliver(payload);
}

function bytesOf(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

class RelaySocket {
  constructor(link, url) {
    this.link = link;
    this.url = url;
    this.readyState = CONNECTING;
    this.binaryType = 'blob';
    this.onopen = null;
    this.onmessage = null;
    this.onerror = null;
    this.onclose = null;
    // The link's commands go out in order: the open first, once the events can be heard.
    this.commands = (listening ??= ipc.listenEvent('realtime_link', onLinkEvent)).then(() =>
      ipc.invokeCommand('realtime_open', { url, link }),
    );
    this.commands.catch((failure) => {
      this.deliver({ type: 'error', message: String(failure?.message ?? failure) });
      this.deliver({ type: 'close' });
    });
  }

  send(text) {
    if (this.readyState !== OPEN) return;
    ipc.invokeCommand('realtime_send', { link: this.link, text }).catch(() => {});
  }

  close() {
    if (this.readyState === CLOSING || this.readyState === CLOSED) return;
    this.readyState = CLOSING;
    this.commands.then(() => ipc.invokeCommand('realtime_close', { link: this.link })).catch(() => {});
  }

  deliver(payload) {
    if (this.readyState === CLOSED) return;
    if (payload.type === 'open') {
      if (this.readyState !== CONNECTING) return;
      this.readyState = OPEN;
      this.onopen?.({ type: 'open' });
    } else if (payload.type === 'message') {
      if (this.readyState !== OPEN) return;
      const data = typeof payload.text === 'string' ? payload.text : new Blob([bytesOf(String(payload.binary ?? ''))]);
      this.onmessage?.({ type: 'message', data });
    } else if (payload.type === 'error') {
      this.onerror?.({ type: 'error', message: payload.message });
    } else if (payload.type === 'close') {
      this.readyState = CLOSED;
      sockets.delete(this.link);
      this.onclose?.({ type: 'close' });
    }
  }
}

export function openRelaySocket(url) {
  opened += 1;
  const link = `${pageMark}-${opened}`;
  const socket = new RelaySocket(link, url);
  sockets.set(link, socket);
  return socket;
}
