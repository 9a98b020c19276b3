// The backend stand-in's cloud history over real HTTP, with tokens of the sign-in stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { AuthService, BackendService, freePort, signToken, signatureVariants } from './harness.mjs';

let auth;
let backend;

before(async () => {
  auth = new AuthService(await freePort());
  await auth.start();
  backend = new BackendService(await freePort(), auth.secret);
  await backend.start();
});

after(async () => {
  await backend?.stop();
  await auth?.stop();
});

async function signedInUser(tag) {
  const email = `${tag}-${Date.now()}-${Math.floor(Math.random() * 1e6)}@example.com`;
  const { status, body } = await auth.api('POST', '/auth/v1/signup', { body: { email, password: 'secret-pass' } });
  assert.equal(status, 200, JSON.stringify(body));
  return { id: body.user.id, token: body.access_token };
}

const entry = (localId, text = 'c2VhbGVk') => ({ localId, text, durationSecs: 1.5, wordCount: 2, createdAt: '2026-12-16T10:00:00.000+00:00' });
const upload = (token, entries, extra = {}) =>
  backend.request('POST', '/history/sync', { token, body: JSON.stringify({ entries }), headers: { 'Content-Type': 'application/json' }, ...extra });

test('each user keeps a copy of their own: an upload replaces it, a delete empties it', async () => {
  const ann = await signedInUser('ann');
  const bob = await signedInUser('bob');
  assert.equal((await upload(ann.token, [entry('1'), entry('2')])).status, 200);
  assert.equal((await upload(bob.token, [entry('9')])).status, 200);
  assert.deepEqual((await backend.request('GET', '/history', { token: ann.token })).body, { entries: [entry('1'), entry('2')] });
  assert.deepEqual((await backend.request('GET', '/history', { token: bob.token })).body.entries.map((e) => e.localId), ['9']);

  await upload(ann.token, [entry('2'), entry('3')]);
  assert.deepEqual((await backend.request('GET', '/history', { token: ann.token })).body.entries.map((e) => e.localId), ['2', '3']);
  assert.equal((await backend.request('DELETE', '/history', { token: ann.token })).status, 200);
  assert.deepEqual((await backend.request('GET', '/history', { token: ann.token })).body, { entries: [] });
  assert.equal((await backend.request('GET', '/history', { token: bob.token })).body.entries.length, 1);

  // Twice at the same time: both land, and one of them is what the store holds.
  const [first, second] = await Promise.all([upload(bob.token, [entry('a')]), upload(bob.token, [entry('b'), entry('c')])]);
  assert.deepEqual([first.status, second.status], [200, 200]);
  assert.ok([1, 2].includes((await backend.request('GET', '/history', { token: bob.token })).body.entries.length));
});

test('missing, expired, forged and foreign-algorithm tokens get 401 on every route', async () => {
  const ann = await signedInUser('guarded');
  await upload(ann.token, [entry('1')]);
  const now = Math.floor(Date.now() / 1000);
  const claims = { sub: ann.id, exp: now + 600, role: 'authenticated' };
  const tokens = {
    missing: undefined,
    garbage: 'not-a-token',
    expired: signToken(auth.secret, { ...claims, exp: now - 1 }),
    forged: signToken('some-other-secret', claims),
    'no subject': signToken(auth.secret, { ...claims, sub: '' }),
    'alg none': `${Buffer.from('{"alg":"none"}').toString('base64url')}.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.`,
    ...Object.fromEntries(signatureVariants(signToken(auth.secret, claims))),
  };
  for (const [name, token] of Object.entries(tokens)) {
    for (const [method, route] of [['POST', '/history/sync'], ['GET', '/history'], ['DELETE', '/history']]) {
      const answer = method === 'POST' ? await upload(token, []) : await backend.request(method, route, { token });
      assert.equal(answer.status, 401, `${name} ${method} ${route}`);
    }
  }
  assert.equal((await backend.request('GET', '/history', { token: ann.token })).body.entries.length, 1, 'nothing was changed');
  assert.equal((await backend.request('GET', '/history', { token: signToken(auth.secret, claims) })).status, 200);
});

test('hostile bodies: garbage is refused, oversize is cut off with 413, the store keeps its copy', async () => {
  const ann = await signedInUser('hostile');
  await upload(ann.token, [entry('kept')]);
  const raw = (body) => backend.request('POST', '/history/sync', { token: ann.token, body, headers: { 'Content-Type': 'application/json' } });
  for (const body of ['', 'not json', 'null', '[]', '{"entries":{}}', '{"entries":[null]}', '{"entries":[{"localId":1,"text":"x","createdAt":"y"}]}']) {
    assert.equal((await raw(body)).status, 400, body);
  }
  assert.equal((await upload(ann.token, Array.from({ length: 1001 }, (_, i) => entry(String(i))))).status, 413);
  // An upload that declares more than the limit is answered before its body is read.
  const oversize = await new Promise((resolve, reject) => {
    const request = http.request(`${backend.url}/history/sync`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${ann.token}`, 'Content-Type': 'application/json', 'Content-Length': 33 * 1024 * 1024 },
    });
    request.on('response', (answer) => {
      resolve([answer.statusCode, answer.headers['access-control-allow-origin']]);
      request.destroy();
    });
    request.on('error', reject);
    request.write(Buffer.alloc(1024, 0x20));
  });
  assert.deepEqual(oversize, [413, '*'], 'a 413 the page can read');
  assert.deepEqual((await backend.request('GET', '/history', { token: ann.token })).body.entries.map((e) => e.localId), ['kept']);

  // The largest real upload: 500 entries of 10,000 characters, sealed (4/3 the size, plus 28 bytes).
  const big = 'A'.repeat(Math.ceil(((30000 + 28) * 4) / 3));
  const full = Array.from({ length: 500 }, (_, i) => entry(String(i), big));
  assert.equal((await upload(ann.token, full)).status, 200);
  assert.equal((await backend.request('GET', '/history', { token: ann.token })).body.entries.length, 500);
});

test('the page may call from its own origin: preflights and answers carry CORS headers', async () => {
  const preflight = await backend.request('OPTIONS', '/history/sync', {
    headers: { Origin: 'app://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
  });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get('access-control-allow-origin'), '*');
  assert.match(preflight.headers.get('access-control-allow-headers'), /authorization/);
  assert.match(preflight.headers.get('access-control-allow-methods'), /DELETE/);
  const refused = await backend.request('GET', '/history', { headers: { Origin: 'app://localhost' } });
  assert.equal(refused.headers.get('access-control-allow-origin'), '*');
});
