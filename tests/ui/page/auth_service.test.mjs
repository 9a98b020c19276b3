// The sign-in stand-in over real HTTP: the refusals the pages' client relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { AuthService, PUBLISHABLE_KEY, freePort } from './harness.mjs';

let auth;
before(async () => {
  auth = new AuthService(await freePort());
  // Token times are whole seconds: with a lifetime of 1 s a token issued late in a second would
  // be dead at once, so a fresh one could fail the check that it still works.
  await auth.start({ AUTH_CONFIRM_EMAIL: '1', AUTH_ACCESS_TOKEN_TTL: '2' });
});
after(() => auth?.stop());

test('requests without the publishable key are refused; preflights are answered for any origin', async () => {
  const bare = await fetch(`${auth.url}/auth/v1/token?grant_type=password`, { method: 'POST', body: '{}' });
  assert.equal(bare.status, 401);
  const preflight = await fetch(`${auth.url}/auth/v1/token`, {
    method: 'OPTIONS',
    headers: { Origin: 'app://localhost', 'Access-Control-Request-Headers': 'apikey,content-type' },
  });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get('access-control-allow-origin'), 'app://localhost');
  assert.equal(preflight.headers.get('access-control-allow-headers'), 'apikey,content-type');
});

test('confirmation: no sign-in before it, a link works once, tokens expire and refresh rotates', async () => {
  const email = `svc-${Date.now()}@example.com`;
  const signup = await auth.api('POST', '/auth/v1/signup?redirect_to=zorvane://auth-callback', { body: { email, password: 'secret-pass' } });
  assert.equal(signup.status, 200);
  assert.equal(signup.body.access_token, undefined);
  const early = await auth.api('POST', '/auth/v1/token?grant_type=password', { body: { email, password: 'secret-pass' } });
  assert.deepEqual([early.status, early.body.msg], [400, 'Email not confirmed']);

  const mail = auth.mails().find((m) => m.to === email);
  const verified = await auth.api('POST', '/auth/v1/verify', { body: { token_hash: mail.token_hash, type: 'signup' } });
  assert.equal(verified.status, 200);
  assert.equal(verified.body.user.email, email);
  const again = await auth.api('POST', '/auth/v1/verify', { body: { token_hash: mail.token_hash, type: 'signup' } });
  assert.deepEqual([again.status, again.body.code], [403, 'otp_expired']);

  await new Promise((resolve) => setTimeout(resolve, 2100));
  const expired = await auth.api('GET', '/auth/v1/user', { token: verified.body.access_token });
  assert.deepEqual([expired.status, expired.body.code], [403, 'bad_jwt']);

  const refreshed = await auth.api('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: verified.body.refresh_token } });
  assert.equal(refreshed.status, 200);
  assert.notEqual(refreshed.body.refresh_token, verified.body.refresh_token);
  assert.equal((await auth.api('GET', '/auth/v1/user', { token: refreshed.body.access_token })).status, 200);
  const unknown = await auth.api('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: 'made-up' } });
  assert.deepEqual([unknown.status, unknown.body.code], [400, 'refresh_token_not_found']);

  const [head, body, signature] = refreshed.body.access_token.split('.');
  const forged = [head, body, (signature[0] === 'A' ? 'B' : 'A') + signature.slice(1)].join('.');
  assert.equal((await auth.api('GET', '/auth/v1/user', { token: forged })).status, 403);
});

// Sends a body of `size` bytes (Infinity: without end, chunked) and answers the status and body
// of the first answer, or the network error.
function upload(url, size, { declared } = {}) {
  return new Promise((resolve) => {
    const headers = { apikey: PUBLISHABLE_KEY, 'Content-Type': 'application/json' };
    if (declared !== undefined) headers['Content-Length'] = String(declared);
    const req = http.request(`${url}/auth/v1/signup`, { method: 'POST', headers }, (res) => {
      let text = '';
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => {
        req.destroy();
        resolve({ status: res.statusCode, body: text ? JSON.parse(text) : null });
      });
    });
    req.on('error', (error) => resolve({ error: error.code || error.message }));
    const block = Buffer.alloc(64 * 1024, 0x20);
    let sent = 0;
    const pump = () => {
      while (sent < size && !req.destroyed) {
        sent += block.length;
        if (!req.write(block)) return req.once('drain', pump);
      }
      if (Number.isFinite(size)) req.end();
    };
    if (declared !== undefined && declared > size) req.flushHeaders();
    else pump();
  });
}

test('request bodies past the limit get a 413 answer and the service stays up', async () => {
  for (const [what, size, options] of [
    ['a 1 MiB body', 1024 * 1024, {}],
    ['an endless chunked body', Infinity, {}],
    ['a declared 1 GiB body', 0, { declared: 1024 ** 3 }],
  ]) {
    const answer = await upload(auth.url, size, options);
    assert.deepEqual([answer.status, answer.body?.code], [413, 'request_too_large'], `${what}: ${JSON.stringify(answer)}`);
  }
  const health = await fetch(`${auth.url}/auth/v1/health`);
  assert.equal(health.status, 200);
});
