// Local stand-in for the sign-in service: the part of its auth HTTP API that the pages' client
// uses for password accounts (sign-in, sign-up with or without e-mail confirmation, auth links,
// token refresh, user read and update, logout). Loopback only; plain node:http.
//
// Environment:
//   PORT, HOST                    where to listen (54321, 127.0.0.1)
//   AUTH_JWT_SECRET               HS256 signing key of the access tokens; when unset, the one kept
//                                 in AUTH_DATA_DIR's jwt-secret (made on first start), or without
//                                 AUTH_DATA_DIR a random one per start
//   AUTH_PUBLISHABLE_KEY          the key that every request must carry as "apikey"
//                                 (devstack-publishable-key, the web build's default)
//   AUTH_ACCESS_TOKEN_TTL         access token lifetime in seconds (3600)
//   AUTH_CONFIRM_EMAIL            "1": sign-ups wait for their e-mail confirmation
//   AUTH_DATA_DIR                 folder (made with mode 0700) for state.json (users with salted
//                                 password hashes, sessions), jwt-secret and outbox.jsonl (the
//                                 e-mails that would be sent, with their auth links), all mode 0600;
//                                 memory only when unset
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { hs256, signatureMatches } from '../shared/hs256.mjs';
import { keptSecret, makeStateDir, writeFileAtomic } from './state_files.js';

const PORT = Number(process.env.PORT || 54321);
const HOST = process.env.HOST || '127.0.0.1';
const DATA_DIR = process.env.AUTH_DATA_DIR || '';
if (DATA_DIR) makeStateDir(DATA_DIR);
// Kept across starts with the accounts, so that the sessions of a restarted service stay valid.
const JWT_SECRET = process.env.AUTH_JWT_SECRET || (DATA_DIR ? keptSecret(DATA_DIR) : crypto.randomBytes(32).toString('base64url'));
const PUBLISHABLE_KEY = process.env.AUTH_PUBLISHABLE_KEY || 'devstack-publishable-key';
const ACCESS_TTL = Math.max(1, Number(process.env.AUTH_ACCESS_TOKEN_TTL || 3600));
const CONFIRM_EMAIL = process.env.AUTH_CONFIRM_EMAIL === '1';
const REFRESH_REUSE_SECS = 10;
const OTP_TTL_SECS = 24 * 3600;
const MAX_BODY = 64 * 1024;

// ---- state --------------------------------------------------------------------------------------

const emptyState = () => ({ users: {}, sessions: {}, refreshTokens: {}, otps: {} });
let state = emptyState();
const statePath = DATA_DIR ? path.join(DATA_DIR, 'state.json') : '';

function loadState() {
  if (!statePath) return;
  try {
    state = { ...emptyState(), ...JSON.parse(fs.readFileSync(statePath, 'utf8')) };
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
}

function saveState() {
  if (statePath) writeFileAtomic(statePath, JSON.stringify(state));
}

function sendMail(entry) {
  if (!DATA_DIR) return;
  fs.appendFileSync(path.join(DATA_DIR, 'outbox.jsonl'), `${JSON.stringify(entry)}\n`, { mode: 0o600 });
}

const now = () => Math.floor(Date.now() / 1000);
const isoNow = () => new Date().toISOString();
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  const hash = crypto.scryptSync(password, salt, 32);
  return `scrypt$${salt.toString('base64')}$${hash.toString('base64')}`;
}

function checkPassword(password, stored) {
  const [, salt, hash] = String(stored).split('$');
  if (!salt || !hash) return false;
  const expected = Buffer.from(hash, 'base64');
  const actual = crypto.scryptSync(password, Buffer.from(salt, 'base64'), expected.length);
  return crypto.timingSafeEqual(actual, expected);
}

// ---- tokens -------------------------------------------------------------------------------------

const b64url = (value) => Buffer.from(value).toString('base64url');

function signJwt(payload) {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(JSON.stringify(payload));
  return `${head}.${body}.${hs256(JWT_SECRET, `${head}.${body}`)}`;
}

// Returns the claims of a well-signed, unexpired token, or the reason it is refused.
function verifyJwt(token) {
  const parts = String(token).split('.');
  if (parts.length !== 3) return { error: 'invalid JWT: unable to parse or verify signature, token is malformed' };
  if (!signatureMatches(JWT_SECRET, `${parts[0]}.${parts[1]}`, parts[2])) {
    return { error: 'invalid JWT: unable to parse or verify signature, signature is invalid' };
  }
  let header;
  let claims;
  try {
    header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return { error: 'invalid JWT: unable to parse or verify signature, token is malformed' };
  }
  if (header.alg !== 'HS256') return { error: 'invalid JWT: unable to parse or verify signature, signing method is not allowed' };
  if (typeof claims.exp !== 'number' || claims.exp <= now()) {
    return { error: 'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired' };
  }
  return { claims };
}

function publicUser(user) {
  return {
    id: user.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: user.email,
    email_confirmed_at: user.email_confirmed_at,
    phone: '',
    confirmation_sent_at: user.confirmation_sent_at,
    confirmed_at: user.email_confirmed_at,
    last_sign_in_at: user.last_sign_in_at,
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: { ...user.user_metadata, email: user.email, email_verified: Boolean(user.email_confirmed_at), sub: user.id },
    identities: [],
    created_at: user.created_at,
    updated_at: user.updated_at,
    is_anonymous: false,
  };
}

function newRefreshToken(sessionId, parent = null) {
  const token = crypto.randomBytes(24).toString('base64url');
  state.refreshTokens[sha256(token)] = { session_id: sessionId, revoked: false, parent, created_at: now() };
  return token;
}

function issueTokens(user, sessionId, refreshToken, method) {
  const issuedAt = now();
  const expiresAt = issuedAt + ACCESS_TTL;
  const accessToken = signJwt({
    iss: `http://${HOST}:${PORT}/auth/v1`,
    sub: user.id,
    aud: 'authenticated',
    exp: expiresAt,
    iat: issuedAt,
    email: user.email,
    phone: '',
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: publicUser(user).user_metadata,
    role: 'authenticated',
    aal: 'aal1',
    amr: [{ method, timestamp: issuedAt }],
    session_id: sessionId,
    is_anonymous: false,
    jti: crypto.randomUUID(),
  });
  return {
    access_token: accessToken,
    token_type: 'bearer',
    expires_in: ACCESS_TTL,
    expires_at: expiresAt,
    refresh_token: refreshToken,
    user: publicUser(user),
  };
}

function startSession(user, method) {
  const sessionId = crypto.randomUUID();
  state.sessions[sessionId] = { user_id: user.id, created_at: now() };
  user.last_sign_in_at = isoNow();
  const refreshToken = newRefreshToken(sessionId);
  saveState();
  return issueTokens(user, sessionId, refreshToken, method);
}

// ---- HTTP ---------------------------------------------------------------------------------------

class ApiError extends Error {
  constructor(status, code, message, extra = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': req.headers.origin || '*',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || 'authorization, apikey, content-type, x-client-info, x-supabase-api-version',
    'Access-Control-Expose-Headers': 'X-Supabase-Api-Version',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

function send(req, res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, {
    ...corsHeaders(req),
    'X-Supabase-Api-Version': '2024-01-01',
    ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
    ...headers,
  });
  res.end(text);
}

// Reads a JSON body of at most MAX_BODY bytes. Past the limit (or when the declared length is past
// it) it rejects with 413 and throws away the rest of the body as it arrives, keeping nothing, so
// that the client, still sending, reads the answer instead of a reset connection. The server's
// request timeout bounds how long an endless upload is drained.
function readJson(req) {
  return new Promise((resolve, reject) => {
    const tooLarge = () => {
      req.resume();
      reject(new ApiError(413, 'request_too_large', 'Request body too large'));
    };
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > MAX_BODY) return tooLarge();
    let size = 0;
    let chunks = [];
    req.on('data', (chunk) => {
      if (size > MAX_BODY) return;
      size += chunk.length;
      if (size > MAX_BODY) {
        chunks = [];
        tooLarge();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (chunks.length === 0) return resolve({});
      try {
        const value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        resolve(value && typeof value === 'object' ? value : {});
      } catch {
        reject(new ApiError(400, 'bad_json', 'Could not parse request body as JSON'));
      }
    });
    req.on('error', reject);
  });
}

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const findUserByEmail = (email) =>
  Object.values(state.users).find((user) => user.email === String(email).trim().toLowerCase());

function requireUser(req) {
  const header = req.headers.authorization || '';
  const match = /^Bearer\s+(.+)$/i.exec(header);
  if (!match) throw new ApiError(401, 'no_authorization', 'This endpoint requires a valid Bearer token');
  const { claims, error } = verifyJwt(match[1]);
  if (error) throw new ApiError(403, 'bad_jwt', error);
  if (!state.sessions[claims.session_id]) {
    throw new ApiError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
  }
  const user = state.users[claims.sub];
  if (!user) throw new ApiError(403, 'user_not_found', 'User from sub claim in JWT does not exist');
  return { user, claims };
}

function checkNewPassword(password) {
  if (typeof password !== 'string' || password.length < 6) {
    throw new ApiError(422, 'weak_password', 'Password should be at least 6 characters.', {
      weak_password: { reasons: ['length'] },
    });
  }
}

function issueOtp(user, type, redirectTo) {
  const tokenHash = crypto.randomBytes(28).toString('hex');
  state.otps[sha256(tokenHash)] = { user_id: user.id, type, expires_at: now() + OTP_TTL_SECS };
  user.confirmation_sent_at = isoNow();
  saveState();
  const verify = new URL(`http://${HOST}:${PORT}/auth/v1/verify`);
  verify.searchParams.set('token', tokenHash);
  verify.searchParams.set('type', type);
  if (redirectTo) verify.searchParams.set('redirect_to', redirectTo);
  sendMail({ to: user.email, type, token_hash: tokenHash, redirect_to: redirectTo || '', action_link: verify.href, sent_at: isoNow() });
}

// A link is good once: confirming the address consumes it.
function consumeOtp(tokenHash, type) {
  const key = sha256(String(tokenHash));
  const otp = state.otps[key];
  const valid = otp && otp.expires_at > now() && (otp.type === type || (type === 'email' && otp.type === 'signup'));
  if (!valid) throw new ApiError(403, 'otp_expired', 'Email link is invalid or has expired');
  delete state.otps[key];
  const user = state.users[otp.user_id];
  if (!user) throw new ApiError(403, 'otp_expired', 'Email link is invalid or has expired');
  if (!user.email_confirmed_at) user.email_confirmed_at = isoNow();
  user.updated_at = isoNow();
  return startSession(user, 'otp');
}

async function signUp(req, res, url) {
  const body = await readJson(req);
  const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
  if (!email) throw new ApiError(400, 'validation_failed', 'Signup requires a valid password');
  if (!EMAIL_PATTERN.test(email)) throw new ApiError(400, 'validation_failed', 'Unable to validate email address: invalid format');
  checkNewPassword(body.password);
  if (findUserByEmail(email)) throw new ApiError(422, 'user_already_exists', 'User already registered');
  const created = isoNow();
  const user = {
    id: crypto.randomUUID(),
    email,
    password: hashPassword(body.password),
    user_metadata: body.data && typeof body.data === 'object' ? body.data : {},
    email_confirmed_at: CONFIRM_EMAIL ? null : created,
    confirmation_sent_at: null,
    last_sign_in_at: null,
    created_at: created,
    updated_at: created,
  };
  state.users[user.id] = user;
  if (CONFIRM_EMAIL) {
    issueOtp(user, 'signup', url.searchParams.get('redirect_to'));
    send(req, res, 200, publicUser(user));
    return;
  }
  send(req, res, 200, startSession(user, 'password'));
}

function refreshGrant(refreshToken) {
  const key = sha256(String(refreshToken || ''));
  const record = state.refreshTokens[key];
  if (!record || !state.sessions[record.session_id]) {
    throw new ApiError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
  }
  // Both windows refresh the same session; a token used moments ago by the other one still works.
  if (record.revoked && now() - record.revoked_at > REFRESH_REUSE_SECS) {
    throw new ApiError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
  }
  if (!record.revoked) {
    record.revoked = true;
    record.revoked_at = now();
  }
  const session = state.sessions[record.session_id];
  const user = state.users[session.user_id];
  if (!user) throw new ApiError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
  const next = newRefreshToken(record.session_id, key);
  saveState();
  return issueTokens(user, record.session_id, next, 'password');
}

async function token(req, res, url) {
  const grant = url.searchParams.get('grant_type');
  const body = await readJson(req);
  if (grant === 'password') {
    const user = findUserByEmail(body.email || '');
    if (typeof body.email !== 'string' || typeof body.password !== 'string' || !user || !checkPassword(body.password, user.password)) {
      throw new ApiError(400, 'invalid_credentials', 'Invalid login credentials');
    }
    if (!user.email_confirmed_at) throw new ApiError(400, 'email_not_confirmed', 'Email not confirmed');
    send(req, res, 200, startSession(user, 'password'));
    return;
  }
  if (grant === 'refresh_token') {
    send(req, res, 200, refreshGrant(body.refresh_token));
    return;
  }
  throw new ApiError(400, 'unsupported_grant_type', 'unsupported_grant_type');
}

async function verifyPost(req, res) {
  const body = await readJson(req);
  if (!body.token_hash || !body.type) throw new ApiError(400, 'validation_failed', 'Verify requires a token_hash and a type');
  send(req, res, 200, consumeOtp(body.token_hash, body.type));
}

// The link in the e-mail: confirms and sends the browser to redirect_to with the session in the
// fragment (the implicit grant), or with the error there.
function verifyGet(req, res, url) {
  const redirectTo = url.searchParams.get('redirect_to') || `http://${HOST}:${PORT}/`;
  let fragment;
  try {
    const session = consumeOtp(url.searchParams.get('token'), url.searchParams.get('type'));
    fragment = new URLSearchParams({
      access_token: session.access_token,
      expires_at: String(session.expires_at),
      expires_in: String(session.expires_in),
      refresh_token: session.refresh_token,
      token_type: 'bearer',
      type: url.searchParams.get('type') || 'signup',
    });
  } catch (error) {
    if (!(error instanceof ApiError)) throw error;
    fragment = new URLSearchParams({ error: 'access_denied', error_code: error.code, error_description: error.message });
  }
  send(req, res, 303, undefined, { Location: `${redirectTo}#${fragment}` });
}

async function updateUser(req, res) {
  const { user } = requireUser(req);
  const body = await readJson(req);
  if (body.password !== undefined) {
    checkNewPassword(body.password);
    if (checkPassword(body.password, user.password)) {
      throw new ApiError(422, 'same_password', 'New password should be different from the old password.');
    }
    user.password = hashPassword(body.password);
  }
  if (body.data && typeof body.data === 'object') user.user_metadata = { ...user.user_metadata, ...body.data };
  user.updated_at = isoNow();
  saveState();
  send(req, res, 200, publicUser(user));
}

function endSessions(userId, keepSessionId, scope) {
  for (const [id, session] of Object.entries(state.sessions)) {
    if (session.user_id !== userId) continue;
    if (scope === 'local' && id !== keepSessionId) continue;
    if (scope === 'others' && id === keepSessionId) continue;
    delete state.sessions[id];
  }
  for (const [key, record] of Object.entries(state.refreshTokens)) {
    if (!state.sessions[record.session_id]) delete state.refreshTokens[key];
  }
}

function logout(req, res, url) {
  const { user, claims } = requireUser(req);
  const scope = url.searchParams.get('scope') || 'global';
  if (!['global', 'local', 'others'].includes(scope)) throw new ApiError(400, 'validation_failed', 'Unsupported logout scope');
  endSessions(user.id, claims.session_id, scope);
  saveState();
  send(req, res, 204);
}

async function route(req, res) {
  const url = new URL(req.url, `http://${HOST}:${PORT}`);
  if (req.method === 'OPTIONS') {
    send(req, res, 204);
    return;
  }
  const key = `${req.method} ${url.pathname.replace(/\/+$/, '')}`;
  if (key === 'GET /auth/v1/health') {
    send(req, res, 200, { name: 'devstack-auth', description: 'local sign-in stand-in' });
    return;
  }
  // The e-mail link is opened by a mail reader, not by the client, so it carries no key.
  if (key === 'GET /auth/v1/verify') {
    verifyGet(req, res, url);
    return;
  }
  const apikey = req.headers.apikey || url.searchParams.get('apikey');
  if (apikey !== PUBLISHABLE_KEY) throw new ApiError(401, 'no_api_key', 'Invalid API key');
  switch (key) {
    case 'POST /auth/v1/signup':
      return signUp(req, res, url);
    case 'POST /auth/v1/token':
      return token(req, res, url);
    case 'POST /auth/v1/verify':
      return verifyPost(req, res);
    case 'GET /auth/v1/user':
      send(req, res, 200, publicUser(requireUser(req).user));
      return;
    case 'PUT /auth/v1/user':
      return updateUser(req, res);
    case 'POST /auth/v1/logout':
      return logout(req, res, url);
    default:
      throw new ApiError(404, 'not_found', 'Not found');
  }
}

loadState();
const server = http.createServer((req, res) => {
  route(req, res).catch((error) => {
    if (res.headersSent) return;
    if (error instanceof ApiError) {
      send(req, res, error.status, { code: error.code, error_code: error.code, msg: error.message, ...error.extra });
      return;
    }
    console.error('auth stand-in:', error);
    send(req, res, 500, { code: 'unexpected_failure', error_code: 'unexpected_failure', msg: 'Unexpected failure' });
  });
});
server.listen(PORT, HOST, () => {
  console.log(`auth stand-in listening on http://${HOST}:${PORT}${CONFIRM_EMAIL ? ' (sign-ups need confirmation)' : ''}`);
  if (CONFIRM_EMAIL && !DATA_DIR) console.log('auth stand-in: set AUTH_DATA_DIR to read the confirmation links');
});
const stop = () => server.close(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
