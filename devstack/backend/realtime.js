// Realtime voice sessions and their relay socket.
//
//   POST /inworld/session     for a signed-in user (bearer access token of devstack/auth): answers
//                             {token}, a fresh session key for one relay connection
//   WebSocket /realtime       ?key=<session token>&token=<access token>; takes the uplink text
//                             frames (base64 microphone PCM) and answers every burst of them with a
//                             short tone of reply PCM (16-bit mono 16 kHz), cycling through the
//                             three downlink forms: JSON {audio}, bare base64 text, binary
//   GET /realtime/stats       what the relay saw (sessions, refusals, frame counts per connection;
//                             no credential)
//
//   BACKEND_REPLY_EVERY       uplink frames per burst (10, one second of 100 ms chunks)
//   BACKEND_REPLY_HZ          the reply tone's frequency (440)
//   BACKEND_REPLY_MS          the reply tone's length (500)
//
// The access token travels in the relay URL's query, so the URL is only ever logged by its path.
import crypto from 'node:crypto';
import { WebSocketServer } from 'ws';
import { bearerClaims, verifyJwt } from './jwt.js';
import { logRequest, requestUrl, send } from './http_util.js';

const REPLY_EVERY = Math.max(1, Number(process.env.BACKEND_REPLY_EVERY || 10));
const REPLY_HZ = Number(process.env.BACKEND_REPLY_HZ || 440);
const REPLY_MS = Math.max(1, Number(process.env.BACKEND_REPLY_MS || 500));
const REPLY_RATE = 16000;
const SESSION_TTL_MS = 5 * 60 * 1000;
// Unused session keys one user may hold at a time; each user counts alone, so that one user's
// keys never lock another out.
const MAX_SESSIONS_PER_USER = 100;
const MAX_FRAME = 1024 * 1024;
const KEPT_CONNECTIONS = 50;

// Session key -> { sub, expires }. A key opens one relay connection of the user it was issued to.
const sessions = new Map();
const stats = { sessions: 0, refused: 0, connections: [] };

// Drops the expired keys and answers how many `sub` still holds.
function openSessionsOf(sub) {
  const now = Date.now();
  let count = 0;
  for (const [key, session] of sessions) {
    if (session.expires <= now) sessions.delete(key);
    else if (session.sub === sub) count += 1;
  }
  return count;
}

// The pages call from their own origin with a bearer token (no cookies), so any origin may ask.
const CORS = { 'Access-Control-Allow-Origin': '*' };

function sessionPreflight(req, res) {
  res.writeHead(204, { ...CORS, 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Allow-Headers': 'Authorization', 'Access-Control-Max-Age': '600' });
  res.end();
}

function openSession(req, res) {
  const claims = bearerClaims(req);
  if (!claims) return send(res, 401, { error: 'invalid or missing access token' }, CORS);
  if (openSessionsOf(claims.sub) >= MAX_SESSIONS_PER_USER) return send(res, 429, { error: 'too many open sessions' }, CORS);
  // Standard base64 with a "+" and a "/" in it: every key holds characters the relay URL must escape.
  const random = crypto.randomBytes(16).toString('base64');
  const token = `${random.slice(0, 8)}+${random.slice(8, 16)}/${random.slice(16)}`;
  sessions.set(token, { sub: claims.sub, expires: Date.now() + SESSION_TTL_MS });
  stats.sessions += 1;
  return send(res, 200, { token, expiresInSecs: SESSION_TTL_MS / 1000 }, CORS);
}

function relayStats(req, res) {
  return send(res, 200, stats);
}

// `ms` milliseconds of a sine tone as 16-bit little-endian PCM at 16 kHz, faded in and out.
function tonePcm(hz, ms) {
  const count = Math.round((REPLY_RATE * ms) / 1000);
  const fade = Math.min(count / 2, REPLY_RATE / 100);
  const pcm = Buffer.alloc(count * 2);
  for (let i = 0; i < count; i += 1) {
    const edge = Math.min(1, i / fade, (count - 1 - i) / fade);
    pcm.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / REPLY_RATE) * 12000 * edge), i * 2);
  }
  return pcm;
}

const REPLY = tonePcm(REPLY_HZ, REPLY_MS);
const FORMS = ['json', 'base64', 'binary'];

function sendReply(ws, record) {
  const form = FORMS[record.replies % FORMS.length];
  if (form === 'json') ws.send(JSON.stringify({ type: 'audio', audio: REPLY.toString('base64') }));
  else if (form === 'base64') ws.send(REPLY.toString('base64'));
  else ws.send(REPLY, { binary: true });
  record.replies += 1;
}

// The session a relay URL's key and token open, taken out of the table; null when they do not match.
function claimSession(url) {
  const key = url.searchParams.get('key') || '';
  const claims = verifyJwt(url.searchParams.get('token') || '');
  const session = sessions.get(key);
  if (!claims || !session || session.expires <= Date.now() || session.sub !== claims.sub) return null;
  sessions.delete(key);
  return session;
}

function refuse(socket, status, text) {
  stats.refused += 1;
  socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

function relay(ws) {
  const record = { opened: new Date().toISOString(), open: true, uplinkFrames: 0, lastFrameChars: 0, binaryFrames: 0, replies: 0 };
  stats.connections.push(record);
  if (stats.connections.length > KEPT_CONNECTIONS) stats.connections.shift();
  ws.on('message', (data, isBinary) => {
    if (isBinary) {
      record.binaryFrames += 1;
      return;
    }
    record.uplinkFrames += 1;
    record.lastFrameChars = data.length;
    if (record.uplinkFrames % REPLY_EVERY === 0) sendReply(ws, record);
  });
  ws.on('close', () => {
    record.open = false;
  });
  ws.on('error', () => {});
}

export const routes = [
  { method: 'OPTIONS', path: '/inworld/session', limit: 0, handle: sessionPreflight },
  { method: 'POST', path: '/inworld/session', limit: 64 * 1024, handle: openSession },
  { method: 'GET', path: '/realtime/stats', limit: 0, handle: relayStats },
];

// Serves the relay socket on `server`'s upgrade requests; `log` is the request log file or ''.
export function attach(server, log) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME });
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    logRequest(log, req, 0);
    const url = requestUrl(req);
    if (url.pathname !== '/realtime') return refuse(socket, 404, 'Not Found');
    if (!claimSession(url)) return refuse(socket, 401, 'Unauthorized');
    wss.handleUpgrade(req, socket, head, (ws) => relay(ws));
  });
}
