// Request bodies with a size limit, JSON answers and the request log of the backend stand-in.
import crypto from 'node:crypto';
import fs from 'node:fs';

export class BodyTooLarge extends Error {}

// The request's URL with its path as a route: a base URL that ends in "/" gives paths like
// "//transcribe", served as the single-slash route.
export function requestUrl(req) {
  const url = new URL(`http://localhost${req.url.startsWith('/') ? '' : '/'}${req.url}`);
  url.pathname = url.pathname.replace(/\/{2,}/g, '/');
  return url;
}

// Reads the whole body, or rejects with BodyTooLarge as soon as it passes `limit` bytes (the rest
// of the upload is not read).
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      reject(new BodyTooLarge());
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        req.pause();
        reject(new BodyTooLarge());
      } else {
        chunks.push(chunk);
      }
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export function send(res, status, value, headers = {}) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

// The log keeps the shape of each request, never a credential: every header that may carry one
// (Authorization in any form, cookies, API keys, tokens and the like) becomes a short SHA-256
// fingerprint of its value, enough for a test to tell which one came, and the query string is
// left out. Of an Authorization value only a known scheme word stays readable.
const CREDENTIAL_HEADER = /auth|cookie|key|token|secret|passw|session|credential|signature/i;
const AUTH_SCHEME = /^(bearer|basic|digest|token|negotiate|ntlm)\s+(.*)$/is;

const digest = (text) => `sha256:${crypto.createHash('sha256').update(text).digest('hex').slice(0, 16)}`;

export function fingerprint(value) {
  const text = String(value).trim();
  const scheme = AUTH_SCHEME.exec(text);
  return scheme ? `${scheme[1]} ${digest(scheme[2])}` : digest(text);
}

export function logRequest(file, req, bytes) {
  if (!file) return;
  const headers = {};
  for (const [name, value] of Object.entries(req.headers)) headers[name] = CREDENTIAL_HEADER.test(name) ? fingerprint(value) : value;
  const path = requestUrl(req).pathname;
  const line = { method: req.method, path, headers, bytes };
  fs.appendFileSync(file, JSON.stringify(line) + '\n', { mode: 0o600 });
}
