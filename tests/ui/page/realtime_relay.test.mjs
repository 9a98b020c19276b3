// The backend stand-in's realtime sessions and relay socket, spoken to directly over loopback.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { SOURCE_DIR, tempDir, waitFor } from './harness.mjs';
import { BackendService } from './hud_harness.mjs';

const WebSocket = createRequire(path.join(SOURCE_DIR, 'devstack/backend/package.json'))('ws');
const SECRET = crypto.randomBytes(32).toString('base64url');
const logDir = tempDir('vusk-relay-');
const LOG = path.join(logDir, 'requests.jsonl');
let backend;

function jwt(claims, secret = SECRET) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const body = `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ sub: 'user-1', exp: Math.floor(Date.now() / 1000) + 600, ...claims })}`;
  return `${body}.${crypto.createHmac('sha256', secret).update(body).digest('base64url')}`;
}

async function openSession(token) {
  const res = await fetch(`${backend.url}/inworld/session`, { method: 'POST', headers: token === null ? {} : { Authorization: `Bearer ${token}` } });
  return { status: res.status, body: await res.json(), cors: res.headers.get('access-control-allow-origin') };
}

const relayUrl = (key, token) => `${backend.url.replace('http', 'ws')}/realtime?key=${encodeURIComponent(key)}&token=${encodeURIComponent(token)}`;

// Resolves with the open socket, or rejects with the refusal's status.
function connect(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.once('open', () => resolve(socket));
    socket.once('unexpected-response', (_req, res) => reject(new Error(`status ${res.statusCode}`)));
    socket.once('error', reject);
  });
}

function collect(socket) {
  const frames = [];
  socket.on('message', (data, isBinary) => frames.push({ isBinary, data: Buffer.from(data) }));
  return frames;
}

const chunk = (samples = 4800) => Buffer.alloc(samples * 2, 1).toString('base64');

before(async () => {
  backend = new BackendService(SECRET);
  await backend.start({ BACKEND_REPLY_EVERY: '2', BACKEND_REPLY_MS: '250', BACKEND_LOG: LOG });
});

after(async () => {
  await backend?.stop();
  fs.rmSync(logDir, { recursive: true, force: true });
});

describe('realtime sessions', () => {
  test('only a well-signed, unexpired access token gets a session key', async () => {
    for (const [what, token] of [
      ['no header', null],
      ['garbage', 'not-a-token'],
      ['another secret', jwt({}, 'other-secret')],
      ['expired', jwt({ exp: Math.floor(Date.now() / 1000) - 5 })],
      ['no user', jwt({ sub: '' })],
    ]) {
      const answer = await openSession(token);
      assert.equal(answer.status, 401, what);
      assert.equal(answer.cors, '*', `${what}: the page can read the refusal`);
    }
    const first = await openSession(jwt({}));
    const second = await openSession(jwt({}));
    assert.equal(first.status, 200);
    assert.equal(typeof first.body.token, 'string');
    assert.notEqual(first.body.token, second.body.token);
    assert.match(first.body.token, /\+.*\/.*=$/, 'holds characters a URL must escape');
  });

  test("one user's open sessions do not lock the others out", async () => {
    const flooder = jwt({ sub: 'flooder' });
    const keys = [];
    let refused;
    while (refused === undefined && keys.length < 5000) {
      const answer = await openSession(flooder);
      if (answer.status === 200) keys.push(answer.body.token);
      else refused = answer.status;
    }
    assert.equal(refused, 429, `refused after ${keys.length}`);
    assert.equal((await openSession(jwt({ sub: 'bystander' }))).status, 200, 'another user still gets one');
    (await connect(relayUrl(keys[0], flooder))).close();
    assert.equal((await openSession(flooder)).status, 200, 'a used key makes room');
  });

  test('the preflight of a page on another origin is answered', async () => {
    const res = await fetch(`${backend.url}/inworld/session`, { method: 'OPTIONS', headers: { Origin: 'app://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization' } });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    assert.match(res.headers.get('access-control-allow-headers'), /authorization/i);
  });
});

describe('relay socket', () => {
  test('refuses a wrong key, a wrong token, another user, a reused key and another path', async () => {
    const token = jwt({});
    const { body } = await openSession(token);
    const other = (await openSession(jwt({ sub: 'user-2' }))).body.token;
    for (const [what, url, status] of [
      ['unknown key', relayUrl('nope', token), 401],
      ['key without escaping', `${backend.url.replace('http', 'ws')}/realtime?key=${body.token}&token=${token}`, 401],
      ['bad token', relayUrl(body.token, 'garbage'), 401],
      ['other user', relayUrl(other, token), 401],
      ['other path', relayUrl(body.token, token).replace('/realtime', '/elsewhere'), 404],
    ]) {
      await assert.rejects(connect(url), new RegExp(`status ${status}`), what);
    }
    const socket = await connect(relayUrl(body.token, token));
    socket.close();
    await assert.rejects(connect(relayUrl(body.token, token)), /status 401/, 'a key opens one connection');
  });

  test('counts uplink frames and answers each burst with a tone in the three forms in turn', async () => {
    const token = jwt({});
    const socket = await connect(relayUrl((await openSession(token)).body.token, token));
    const frames = collect(socket);
    for (let i = 0; i < 6; i += 1) socket.send(chunk());
    socket.send(Buffer.from([1, 2, 3]));
    await waitFor(() => frames.length === 3, { what: 'three replies' });
    const [json, text, binary] = frames;
    assert.equal(json.isBinary, false);
    const pcm = Buffer.from(JSON.parse(json.data.toString()).audio, 'base64');
    assert.equal(text.isBinary, false);
    assert.deepEqual(Buffer.from(text.data.toString(), 'base64'), pcm);
    assert.equal(binary.isBinary, true);
    assert.deepEqual(binary.data, pcm);
    assert.equal(pcm.length, 16000 * 0.25 * 2, '250 ms of 16-bit mono at 16 kHz');
    const peak = Math.max(...Array.from({ length: pcm.length / 2 }, (_, i) => Math.abs(pcm.readInt16LE(i * 2))));
    assert.ok(peak > 8000, `a tone, not silence (peak ${peak})`);
    const stats = await waitFor(async () => {
      const all = await backend.stats();
      const mine = all.connections.at(-1);
      return mine.binaryFrames === 1 ? mine : null;
    }, { what: 'the counts' });
    assert.equal(stats.uplinkFrames, 6);
    assert.equal(stats.lastFrameChars, chunk().length);
    socket.close();
    await waitFor(async () => (await backend.stats()).connections.at(-1).open === false, { what: 'the close seen' });
  });

  test('a frame over the size limit closes that socket only; two relays run side by side', async () => {
    const token = jwt({});
    const [a, b] = await Promise.all([0, 1].map(async () => connect(relayUrl((await openSession(token)).body.token, token))));
    const closed = new Promise((resolve) => a.once('close', (code) => resolve(code)));
    a.send('A'.repeat(2 * 1024 * 1024));
    assert.equal(await closed, 1009);
    const frames = collect(b);
    b.send(chunk());
    b.send(chunk());
    await waitFor(() => frames.length === 1, { what: 'the other relay still answering' });
    b.close();
  });

  test('the request log keeps no credential of any header, only its fingerprint', async () => {
    const cases = [
      ['authorization', (secret) => secret],
      ['authorization', (secret) => `Bearer\t${secret}`],
      ['Authorization', (secret) => `bearer   ${secret}`],
      ['proxy-authorization', (secret) => `Basic ${secret}`],
      ['cookie', (secret) => `sid=${secret}; theme=dark`],
      ['set-cookie', (secret) => `sid=${secret}`],
      ['apikey', (secret) => secret],
      ['X-API-Key', (secret) => secret],
      ['x-auth-token', (secret) => secret],
    ].map(([name, form]) => {
      const secret = crypto.randomBytes(12).toString('hex');
      return { name: name.toLowerCase(), value: form(secret), secret };
    });
    for (const { name, value } of cases) {
      await new Promise((resolve, reject) => {
        const req = http.request(`${backend.url}/history`, { agent: false, headers: { [name]: value } }, (res) => res.resume().on('end', resolve));
        req.on('error', reject);
        req.end();
      });
    }
    const log = fs.readFileSync(LOG, 'utf8');
    const lines = log.trim().split('\n').map((line) => JSON.parse(line));
    for (const { name, value, secret } of cases) {
      assert.equal(log.includes(secret), false, `${name}: ${JSON.stringify(value)} logged in the clear`);
      const logged = lines.map((line) => line.headers[name]).filter((v) => v !== undefined);
      assert.ok(logged.length > 0 && logged.every((v) => /^(\w+ )?sha256:[0-9a-f]{16}$/.test(v)), `${name}: ${JSON.stringify(logged)}`);
    }
  });

  test('the request log keeps the relay path without its query', async () => {
    const token = jwt({});
    const key = (await openSession(token)).body.token;
    (await connect(relayUrl(key, token))).close();
    const log = fs.readFileSync(LOG, 'utf8');
    assert.ok(log.includes('"path":"/realtime"'));
    assert.equal(log.includes(encodeURIComponent(token)) || log.includes(token), false, 'no access token');
    assert.equal(log.includes(encodeURIComponent(key)) || log.includes(key), false, 'no session key');
    assert.equal(log.includes('key='), false);
  });
});
