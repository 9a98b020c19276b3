// The cloud copy of each user's history: POST /history/sync replaces it with the uploaded entries,
// GET /history answers {entries: [...]}, DELETE /history empties it. Every request needs an access
// token of devstack/auth; the token's subject decides whose copy it reaches. Kept in memory only.
//
// The main page calls these routes from its own origin, so they answer the browser's CORS checks.
import { send } from './http_util.js';
import { bearerClaims } from './jwt.js';

// A whole history of 500 entries of 10,000 characters each, every one sealed and base64-encoded,
// stays below this.
const SYNC_LIMIT = 32 * 1024 * 1024;
const MAX_ENTRIES = 1000;

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'authorization, content-type',
  'Access-Control-Max-Age': '600',
};

const copies = new Map();

const isEntry = (entry) =>
  entry !== null &&
  typeof entry === 'object' &&
  typeof entry.localId === 'string' &&
  typeof entry.text === 'string' &&
  typeof entry.createdAt === 'string' &&
  (entry.durationSecs === null || typeof entry.durationSecs === 'number') &&
  (entry.wordCount === null || typeof entry.wordCount === 'number');

// The user the request speaks for, or null once a 401 has been sent.
function owner(req, res) {
  const claims = bearerClaims(req);
  if (claims) return claims.sub;
  send(res, 401, { error: 'missing or invalid access token' }, { ...CORS, 'WWW-Authenticate': 'Bearer' });
  return null;
}

function sync(req, res, body) {
  const user = owner(req, res);
  if (user === null) return;
  let upload;
  try {
    upload = JSON.parse(body.toString('utf8'));
  } catch {
    return send(res, 400, { error: 'body is not JSON' }, CORS);
  }
  const entries = upload?.entries;
  if (!Array.isArray(entries) || !entries.every(isEntry)) return send(res, 400, { error: 'expected {entries: [...]}' }, CORS);
  if (entries.length > MAX_ENTRIES) return send(res, 413, { error: `more than ${MAX_ENTRIES} entries` }, CORS);
  copies.set(
    user,
    entries.map(({ localId, text, durationSecs, wordCount, createdAt }) => ({ localId, text, durationSecs, wordCount, createdAt })),
  );
  return send(res, 200, { stored: entries.length }, CORS);
}

function list(req, res) {
  const user = owner(req, res);
  if (user === null) return;
  return send(res, 200, { entries: copies.get(user) ?? [] }, CORS);
}

function clear(req, res) {
  const user = owner(req, res);
  if (user === null) return;
  const deleted = copies.get(user)?.length ?? 0;
  copies.delete(user);
  return send(res, 200, { deleted }, CORS);
}

function preflight(_req, res) {
  res.writeHead(204, CORS);
  res.end();
}

export const routes = [
  { method: 'POST', path: '/history/sync', limit: SYNC_LIMIT, handle: sync },
  { method: 'GET', path: '/history', limit: 0, handle: list },
  { method: 'DELETE', path: '/history', limit: 0, handle: clear },
  { method: 'OPTIONS', path: '/history/sync', limit: 0, handle: preflight },
  { method: 'OPTIONS', path: '/history', limit: 0, handle: preflight },
];
