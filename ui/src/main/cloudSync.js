// The encrypted cloud copy of the history: every upload carries all local entries, each transcript
// sealed in the page with AES-256-GCM under a key that only the user's id and a fixed salt prefix
// give back. Nothing here throws at its callers; failures go to the console.
import { ipc } from '../shared/index.js';
import { HOSTED_API_URL } from '../shared/buildConstants.js';
import { currentSession } from './session.js';

// Part of the cloud format: texts sealed under one prefix open only under the same prefix.
export const CLOUD_SALT_PREFIX = 'zorvane-cloud-1-';
export const CLOUD_KDF_ITERATIONS = 100000;
export const UNREADABLE = '[Encrypted Transcript]';
const IV_BYTES = 12;
const TAG_BYTES = 16;

const utf8 = (text) => new TextEncoder().encode(text);

// The key depends on the user id alone, so a sync derives it once and seals every entry with it.
async function deriveCloudKey(userId, usage) {
  const material = await crypto.subtle.importKey('raw', utf8(userId), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: utf8(CLOUD_SALT_PREFIX + userId), iterations: CLOUD_KDF_ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    [usage],
  );
}

function toBase64(bytes) {
  let binary = '';
  const CHUNK = 0x8000;
  for (let at = 0; at < bytes.length; at += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + CHUNK));
  }
  return btoa(binary);
}

function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function sealWith(key, text) {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, utf8(text)));
  const out = new Uint8Array(IV_BYTES + sealed.length);
  out.set(iv);
  out.set(sealed, IV_BYTES);
  return toBase64(out);
}

// A fresh IV for every call: the same transcript seals to a different text each time.
async function encryptTranscript(text, userId, key = deriveCloudKey(userId, 'encrypt')) {
  return sealWith(await key, text);
}

export async function decryptTranscript(encrypted, userId) {
  try {
    const bytes = fromBase64(encrypted);
    if (bytes.length < IV_BYTES + TAG_BYTES) throw new Error(`encrypted transcript of ${bytes.length} bytes is too short`);
    const key = await deriveCloudKey(userId, 'decrypt');
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, IV_BYTES) }, key, bytes.subarray(IV_BYTES));
    return new TextDecoder('utf-8').decode(plain);
  } catch (error) {
    console.error('Decryption failed:', error);
    return UNREADABLE;
  }
}

// The bearer token is read right before each request, so a refreshed token is the one sent.
async function bearer() {
  const session = await currentSession();
  if (!session) throw new Error('no sign-in session');
  return `Bearer ${session.access_token}`;
}

// A clear and the syncs begun before it: the clear moves `clearRound` on, and a sync of an earlier
// round uploads nothing once it has; an upload already sent is waited for before the delete goes
// out, so what the clear leaves is an empty cloud copy, not one an upload in flight fills again.
// The wait has a limit: an upload that never answers is given up (aborted) rather than holding the
// clear for good, and since the cloud may still store what it was sent, the clear then cannot say
// the cloud copy is gone. The delete itself has a limit too.
export const CLEAR_UPLOAD_WAIT_MS = 5000;
export const CLEAR_DELETE_LIMIT_MS = 10000;

// What a clear learnt of the cloud copy.
export const CLOUD_DELETED = 'deleted';
export const CLOUD_DELETE_FAILED = 'failed';
export const CLOUD_DELETE_UNCONFIRMED = 'unconfirmed';

let clearRound = 0;
const uploadsInFlight = new Set();

function trackedUpload(url, init) {
  const upload = { controller: new AbortController(), landed: false };
  const request = fetch(url, { ...init, signal: upload.controller.signal });
  upload.settled = request.then(
    () => {},
    () => {},
  );
  uploadsInFlight.add(upload);
  upload.settled.then(() => {
    upload.landed = true;
    uploadsInFlight.delete(upload);
  });
  return request;
}

// Resolves true when `promise` settles within `ms`, false when the time ran out first.
function settlesWithin(promise, ms) {
  let timer;
  const expiry = new Promise((resolve) => (timer = setTimeout(resolve, ms, false)));
  return Promise.race([promise.then(() => true), expiry]).finally(() => clearTimeout(timer));
}

const statusError = (what, answer) => new Error(`${what} answered ${answer.status}`);

export async function syncHistory() {
  const round = clearRound;
  let session;
  try {
    session = await currentSession();
  } catch (error) {
    console.error('Sync failed:', error);
    return;
  }
  if (!session) return;
  try {
    const entries = await ipc.invokeCommand('history_list');
    const key = deriveCloudKey(session.user.id, 'encrypt');
    // Every entry awaits this one derivation; an empty history awaits nothing and drops its failure.
    key.catch(() => {});
    const cloudEntries = await Promise.all(
      entries.map(async (entry) => ({
        localId: entry.id,
        text: await encryptTranscript(entry.text, session.user.id, key),
        durationSecs: entry.durationSecs,
        wordCount: entry.wordCount,
        createdAt: entry.createdAt,
      })),
    );
    const authorization = await bearer();
    // Checked in the same step as the upload starts: no clear can come in between.
    if (round !== clearRound) {
      console.log('Sync dropped: the history was cleared while it ran.');
      return;
    }
    const upload = await trackedUpload(`${HOSTED_API_URL}/history/sync`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: authorization },
      body: JSON.stringify({ entries: cloudEntries }),
    });
    // A refused upload is told, and the cloud is still read: its count says what the cloud holds.
    if (!upload.ok) console.error('Sync failed:', statusError('upload', upload));
    const answer = await fetch(`${HOSTED_API_URL}/history`, { headers: { Authorization: await bearer() } });
    if (!answer.ok) throw statusError('cloud read', answer);
    const cloud = await answer.json();
    const count = Array.isArray(cloud.entries) ? cloud.entries.length : 0;
    console.log(`Synced and encrypted ${cloudEntries.length} entries. Cloud has ${count} entries.`);
  } catch (error) {
    console.error('Sync failed:', error);
  }
}

// Resolves CLOUD_DELETED once the cloud copy is gone (or there is no signed-in user to hold one),
// CLOUD_DELETE_FAILED when the delete failed or was refused, and CLOUD_DELETE_UNCONFIRMED when an
// upload or the delete did not answer in time, so the cloud may still hold (or get back) entries.
export async function clearCloudHistory() {
  clearRound += 1;
  try {
    const session = await currentSession();
    if (!session) return CLOUD_DELETED;
    const pending = [...uploadsInFlight];
    let abandoned = 0;
    if (!(await settlesWithin(Promise.all(pending.map((upload) => upload.settled)), CLEAR_UPLOAD_WAIT_MS))) {
      for (const upload of pending) {
        if (upload.landed) continue;
        upload.controller.abort();
        abandoned += 1;
      }
    }
    // The delete goes out even then: an upload given up before it reached the cloud stores nothing.
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), CLEAR_DELETE_LIMIT_MS);
    let answer;
    try {
      answer = await fetch(`${HOSTED_API_URL}/history`, { method: 'DELETE', headers: { Authorization: await bearer() }, signal: controller.signal });
    } catch (error) {
      if (!controller.signal.aborted) throw error;
      console.error('Cloud clear failed:', new Error(`delete did not answer within ${CLEAR_DELETE_LIMIT_MS} ms`));
      return CLOUD_DELETE_UNCONFIRMED;
    } finally {
      clearTimeout(timer);
    }
    if (!answer.ok) throw statusError('delete', answer);
    if (abandoned > 0) {
      console.error('Cloud clear failed:', new Error(`${abandoned} upload(s) did not answer within ${CLEAR_UPLOAD_WAIT_MS} ms and may still be stored`));
      return CLOUD_DELETE_UNCONFIRMED;
    }
    return CLOUD_DELETED;
  } catch (error) {
    console.error('Cloud clear failed:', error);
    return CLOUD_DELETE_FAILED;
  }
}

export async function transcribeAudio(baseUrl, body) {
  const session = await currentSession();
  if (!session) throw new Error('SESSION_EXPIRED');
  const answer = await fetch(`${baseUrl}/transcribe`, {
    method: 'POST',
    headers: { 'Content-Type': 'audio/wav', Authorization: `Bearer ${session.access_token}` },
    body,
  });
  if (answer.status === 401) throw new Error('SESSION_EXPIRED');
  if (!answer.ok) {
    let reason = null;
    try {
      reason = (await answer.json())?.error ?? null;
    } catch {
      reason = null;
    }
    throw new Error(reason !== null ? String(reason) : `Transcription failed: ${answer.status}`);
  }
  return (await answer.json()).transcript;
}
