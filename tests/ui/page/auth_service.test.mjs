// The sign-in stand-in over real HTTP: the refusals the pages' client relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { AuthService, PUBLISHABLE_KEY, SOURCE_DIR, freePort, signToken, signatureVariants, tempDir } from './harness.mjs';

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

test('a signature counts only as the exact text the service signs', async () => {
  const email = `sig-${Date.now()}@example.com`;
  await auth.api('POST', '/auth/v1/signup', { body: { email, password: 'secret-pass' } });
  const mail = auth.mails().find((m) => m.to === email);
  const session = await auth.api('POST', '/auth/v1/verify', { body: { token_hash: mail.token_hash, type: 'signup' } });
  // The file's tokens expire after a second: the same claims, signed for longer.
  const claims = JSON.parse(Buffer.from(session.body.access_token.split('.')[1], 'base64url'));
  const token = signToken(auth.secret, { ...claims, exp: Math.floor(Date.now() / 1000) + 600 });
  assert.equal((await auth.api('GET', '/auth/v1/user', { token })).status, 200);
  for (const [what, variant] of signatureVariants(token)) {
    const answer = await auth.api('GET', '/auth/v1/user', { token: variant });
    assert.deepEqual([answer.status, answer.body.code], [403, 'bad_jwt'], what);
  }
});

test('a restart over the same state folder keeps the accounts, the sessions and the signing secret', async () => {
  const dir = path.join(tempDir('vusk-auth-state-'), 'state');
  const kept = new AuthService(await freePort(), dir);
  const start = () => kept.start({ AUTH_JWT_SECRET: '' });
  try {
    await start();
    const email = `kept-${Date.now()}@example.com`;
    const signup = await kept.api('POST', '/auth/v1/signup', { body: { email, password: 'first-pass' } });
    assert.equal(signup.status, 200);
    await kept.stop();
    await start();

    // The app, still signed in, changes the password with the token it got before the restart.
    const changed = await kept.api('PUT', '/auth/v1/user', { token: signup.body.access_token, body: { password: 'second-pass' } });
    assert.equal(changed.status, 200, JSON.stringify(changed.body));
    const refreshed = await kept.api('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: signup.body.refresh_token } });
    assert.equal(refreshed.status, 200, JSON.stringify(refreshed.body));
    assert.equal((await kept.api('POST', '/auth/v1/logout', { token: refreshed.body.access_token })).status, 204);
    await kept.stop();
    await start();
    const signIn = (password) => kept.api('POST', '/auth/v1/token?grant_type=password', { body: { email, password } });
    assert.equal((await signIn('first-pass')).status, 400);
    const again = await signIn('second-pass');
    assert.equal(again.status, 200, JSON.stringify(again.body));

    // What scripts/run hands the backend stand-in: the secret the tokens are signed with.
    const secret = execFileSync(process.execPath, [path.join(SOURCE_DIR, 'devstack/auth/secret.js'), dir], { encoding: 'utf8' }).trim();
    const body = again.body.access_token.split('.')[1];
    assert.equal(signToken(secret, JSON.parse(Buffer.from(body, 'base64url'))), again.body.access_token);

    const mode = (name) => (fs.statSync(path.join(dir, name)).mode & 0o777).toString(8);
    assert.deepEqual([mode(''), mode('state.json'), mode('jwt-secret')], ['700', '600', '600']);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['jwt-secret', 'state.json'], 'no temporary files left');
    const stored = fs.readFileSync(path.join(dir, 'state.json'), 'utf8');
    assert.equal(stored.includes('second-pass') || stored.includes('first-pass'), false, 'no password in the clear');
  } finally {
    await kept.stop();
    fs.rmSync(path.dirname(dir), { recursive: true, force: true });
  }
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
