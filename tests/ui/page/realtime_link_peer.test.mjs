// The HUD page's realtime conversation link in headless Chromium against a scripted peer, for the
// answers and frames the backend stand-in never sends. Real time.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { SOURCE_DIR, waitFor } from './harness.mjs';
import { hudPageSuite } from './hud_harness.mjs';
import { NATIVE_SETTINGS } from '../nativeSettings.mjs';

const { WebSocketServer } = createRequire(path.join(SOURCE_DIR, 'devstack/backend/package.json'))('ws');
const hud = hudPageSuite({ realTime: true });
const { fire, startSession, logged } = hud;
const page = () => hud.page;
const CHUNK = Buffer.alloc(3200, 7).toString('base64');
const tone = (ms) => Buffer.alloc((16000 * ms) / 1000 * 2, 0x10);

// A peer with the backend's two endpoints whose answers and frames each test writes.
class ScriptedBackend {
  constructor() {
    this.sessionAnswer = (res) => json(res, 200, { token: 'scripted+key/=' });
    this.onSocket = () => {};
    this.holdUpgrade = false;
    this.sockets = [];
    this.received = [];
    this.wss = new WebSocketServer({ noServer: true });
    this.server = http.createServer((req, res) => {
      res.setHeader('Access-Control-Allow-Origin', '*');
      if (req.method === 'OPTIONS') {
        res.writeHead(204, { 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Allow-Headers': 'Authorization' });
        return res.end();
      }
      return this.sessionAnswer(res);
    });
    this.server.on('upgrade', (req, socket, head) => {
      if (this.holdUpgrade) return;
      this.wss.handleUpgrade(req, socket, head, (ws) => {
        this.sockets.push(ws);
        ws.on('message', (data) => this.received.push(String(data)));
        this.onSocket(ws);
      });
    });
  }

  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve((this.url = `http://127.0.0.1:${this.server.address().port}`))));
  }

  close() {
    for (const ws of this.sockets) ws.terminate();
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(resolve));
  }
}

function json(res, status, value) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(value));
}

let scripted;
before(async () => {
  scripted = new ScriptedBackend();
  await scripted.listen();
});
after(async () => scripted?.close());

const useBase = (apiBaseUrl) => hud.browser.answers.set('get_settings', { value: { ...NATIVE_SETTINGS, apiBaseUrl } });
const sources = async () => (await hud.audio()).sources;
const connected = () => waitFor(() => logged('[Realtime] Connected').length > 0, { what: 'the socket to open' });

async function startConversation() {
  await fire('wake', { source: 'voice' });
  await startSession('conversation');
}

describe('against a scripted peer', () => {
  const failures = [
    ['500', (res) => json(res, 500, { error: 'boom' }), 'Failed to init Inworld session'],
    ['an answer that is not JSON', (res) => res.end('<html>'), 'Failed to start conversation:'],
    ['an answer without a token', (res) => json(res, 200, { session: 'x' }), 'Failed to init Inworld session'],
  ];
  for (const [what, answer, text] of failures) {
    test(`${what}: "Failed to start conversation:", no socket`, async () => {
      scripted.sessionAnswer = answer;
      useBase(scripted.url);
      await startConversation();
      await waitFor(() => logged('Failed to start conversation:').length === 1, { what: 'the failure' });
      assert.ok(logged('Failed to start conversation:')[0].text.includes(text), logged('Failed')[0].text);
      assert.equal((await hud.audio()).sockets.length, 0);
    });
  }

  test('bad downlink frames are dropped alone and leave the phase; good ones around them play', async () => {
    scripted.sessionAnswer = (res) => json(res, 200, { token: 'k' });
    scripted.onSocket = (ws) => {
      ws.send(JSON.stringify({ type: 'status' }));
      ws.send(JSON.stringify({ audio: '' }));
      ws.send('12345678');
      ws.send('%%% not base64 %%%');
      ws.send(Buffer.alloc(3), { binary: true });
      ws.send(Buffer.alloc(0), { binary: true });
      ws.send('AAAAA');
      ws.send('A'.repeat(2 * 1024 * 1024 + 1));
      ws.send(JSON.stringify(['audio']));
      ws.send('null');
      setTimeout(() => ws.send(` ${tone(100).toString('base64').replace(/=+$/, '')}\n`), 300);
    };
    useBase(scripted.url);
    await startConversation();
    await connected();
    const played = await waitFor(async () => ((await sources()).length >= 1 ? sources() : null), { what: 'the good frame' });
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal((await sources()).length, 1, 'only the forgiving base64 frame played');
    assert.equal(played[0].samples, 1600);
    assert.ok((await hud.shell()).includes('is-voice-wake'));
    scripted.sockets.at(-1).send(tone(50), { binary: true });
    await waitFor(async () => (await sources()).length === 2, { what: 'the link still open' });
    await fire('listening_stopped', {});
  });

  test('the relay closing the socket: logged, queued audio stops, later chunks dropped, no reconnect', async () => {
    scripted.sessionAnswer = (res) => json(res, 200, { token: 'k' });
    scripted.onSocket = (ws) => ws.send(tone(8000), { binary: true });
    useBase(scripted.url);
    const socketsBefore = scripted.sockets.length;
    await startConversation();
    await waitFor(async () => (await sources()).length === 1, { what: 'the reply queued' });
    scripted.sockets.at(-1).close();
    await waitFor(() => logged('[Realtime] Socket closed').length === 1, { what: 'the close' });
    const [reply] = (await hud.audio()).sources;
    assert.ok(reply.stoppedAt !== null && reply.stoppedAt < reply.at + reply.duration, `the queued reply was cut: ${JSON.stringify(reply)}`);
    const received = scripted.received.length;
    await fire('audio_chunk', CHUNK);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(scripted.received.length, received);
    assert.equal(scripted.sockets.length, socketsBefore + 1, 'nothing reconnects');
    assert.ok((await hud.shell()).includes('is-recording'), 'the conversation goes on');
    await fire('listening_stopped', {});
  });

  test('closing while the socket connects logs the error, then the close', async () => {
    scripted.sessionAnswer = (res) => json(res, 200, { token: 'k' });
    scripted.holdUpgrade = true;
    useBase(scripted.url);
    const socketsBefore = scripted.sockets.length;
    try {
      await startConversation();
      await waitFor(async () => (await hud.audio()).sockets.length === 1, { what: 'the socket' });
      await fire('listening_stopped', {});
      await waitFor(() => logged('[Realtime] Socket closed').length === 1, { what: 'the close' });
      const lines = hud.console.filter((entry) => entry.text.startsWith('[Realtime]')).map((entry) => entry.text.split(' ').slice(0, 3).join(' '));
      // The web platform reports a socket closed before it opened as an error, then the close.
      assert.equal(lines.at(-1), '[Realtime] Socket closed');
      const error = lines.lastIndexOf('[Realtime] Socket error:');
      assert.ok(error === -1 || error === lines.length - 2, lines.join(', '));
      assert.equal(scripted.sockets.length, socketsBefore, 'it never opened');
    } finally {
      scripted.holdUpgrade = false;
    }
  });

  test('a conversation that ends while its session request is pending never opens a socket', async () => {
    let answer;
    scripted.sessionAnswer = (res) => (answer = () => json(res, 200, { token: 'k' }));
    useBase(scripted.url);
    await startConversation();
    await waitFor(() => answer, { what: 'the session request' });
    await fire('listening_stopped', {});
    answer();
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal((await hud.audio()).sockets.length, 0);
    assert.deepEqual(hud.console.filter((entry) => /Realtime|conversation/.test(entry.text)).map((entry) => entry.text), []);
  });
});
