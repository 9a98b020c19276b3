// Shared pieces of the page tests: a build of the pages pointed at a private sign-in stand-in,
// a static server for the built files, the stand-in itself, and headless Chromium with a
// recording stand-in for the app shell's page interface.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { NATIVE_SETTINGS } from '../nativeSettings.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
export const SOURCE_DIR = path.resolve(here, '../../..');
export const UI_DIR = process.env.VUSK_UI_DIR || path.join(SOURCE_DIR, 'ui');
export const ARTIFACTS = path.join(SOURCE_DIR, 'tests/ui/artifacts');
const require = createRequire(path.join(UI_DIR, 'package.json'));
const { chromium } = require('playwright-core');

export const PUBLISHABLE_KEY = 'page-test-publishable-key';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Every folder a test file makes lives under one of its own, which goes when the test file's
// process ends (the page builds, the stand-ins' data): nothing is left behind in the system's
// temporary folder.
let tempRoot = null;
export function tempDir(prefix) {
  if (!tempRoot) {
    tempRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'vusk-page-test-'));
    process.once('exit', () => {
      try {
        fs.rmSync(tempRoot, { recursive: true, force: true, maxRetries: 3 });
      } catch {
        // A stand-in still writing as the process ends: what is left is only a temporary folder.
      }
    });
  }
  return fs.mkdtempSync(path.join(tempRoot, prefix));
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export async function waitFor(check, { timeout = 10000, interval = 25, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// Vite refuses a second build of the project while one runs, and the page test files run side by
// side: wait for the other build, a bounded number of times.
export function buildPages(authUrl, { hostedUrl = 'http://127.0.0.1:9' } = {}) {
  const outDir = tempDir('vusk-ui-dist-');
  // Vite refuses a second build of one project at a time, and ctest runs page test files side by
  // side: the builds take turns on a lock file.
  const lock = path.join(os.tmpdir(), `vusk-ui-build-${crypto.createHash('sha256').update(UI_DIR).digest('hex').slice(0, 12)}.lock`);
  execFileSync('flock', ['--timeout', '300', lock, process.execPath, path.join(UI_DIR, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: UI_DIR,
    env: { ...process.env, VITE_AUTH_URL: authUrl, VITE_AUTH_PUBLISHABLE_KEY: PUBLISHABLE_KEY, VITE_HOSTED_API_URL: hostedUrl },
    stdio: ['ignore', 'inherit', 'inherit'],
    timeout: 400000,
  });
  return outDir;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.woff2': 'font/woff2' };

export function serveStatic(root) {
  const server = http.createServer((req, res) => {
    const wanted = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    let file = path.join(root, path.normalize(wanted));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(root, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) }));
  });
}

// A devstack service as a child process: started with its environment, ready once it prints its
// line, stopped with SIGTERM. The limit on its start only catches a service that never comes up:
// on two busy cores beside other page tests, node was seen to take over 10 s to load one.
class StandIn {
  constructor(script, name, ready) {
    this.script = path.join(SOURCE_DIR, script);
    this.name = name;
    this.ready = ready;
    this.child = null;
  }

  async launch(env) {
    await this.stop();
    const child = spawn(process.execPath, [this.script], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
    this.child = child;
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.name} did not start`)), 60000);
      child.stdout.on('data', (chunk) => {
        if (String(chunk).includes(this.ready)) {
          clearTimeout(timer);
          resolve();
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`${this.name} exited with ${code}`));
      });
    });
    child.removeAllListeners('exit');
  }

  async stop() {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    await new Promise((resolve) => {
      child.once('exit', resolve);
      child.kill('SIGTERM');
    });
  }
}

// The sign-in stand-in, restartable with other settings over the same users and signing key.
export class AuthService extends StandIn {
  constructor(port, dataDir = tempDir('vusk-auth-')) {
    super('devstack/auth/server.js', 'auth stand-in', 'listening');
    this.port = port;
    this.url = `http://127.0.0.1:${port}`;
    this.dataDir = dataDir;
    this.secret = crypto.randomBytes(32).toString('base64url');
  }

  start(env = {}) {
    return this.launch({ PORT: String(this.port), AUTH_JWT_SECRET: this.secret, AUTH_DATA_DIR: this.dataDir, AUTH_PUBLISHABLE_KEY: PUBLISHABLE_KEY, ...env });
  }

  mails() {
    const file = path.join(this.dataDir, 'outbox.jsonl');
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async api(method, route, { token, body } = {}) {
    const res = await fetch(`${this.url}${route}`, {
      method,
      redirect: 'manual',
      headers: { apikey: PUBLISHABLE_KEY, 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, headers: res.headers, body: text ? JSON.parse(text) : null };
  }
}

// The backend stand-in, checking tokens with the sign-in stand-in's signing secret.
export class BackendService extends StandIn {
  constructor(port, secret) {
    super('devstack/backend/server.js', 'backend stand-in', 'backend stand-in on');
    this.port = port;
    this.url = `http://127.0.0.1:${port}`;
    this.secret = secret;
  }

  start(env = {}) {
    return this.launch({ PORT: String(this.port), AUTH_JWT_SECRET: this.secret, ...env });
  }

  // One connection per request: a reused keep-alive connection that the server closes meanwhile
  // would fail a request on a busy machine for reasons of no interest here.
  request(method, route, { token, body, headers = {} } = {}) {
    return new Promise((resolve, reject) => {
      const request = http.request(`${this.url}${route}`, {
        method,
        agent: false,
        headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
      });
      request.on('error', (error) => reject(new Error(`${method} ${route}: ${error.message}`)));
      request.on('response', (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let json = null;
          try {
            json = text ? JSON.parse(text) : null;
          } catch {
            json = text;
          }
          resolve({ status: res.statusCode, headers: new Headers(Object.entries(res.headers).map(([k, v]) => [k, String(v)])), body: json });
        });
      });
      request.end(body);
    });
  }
}

// An HS256 token as devstack/auth makes them, for tests that need one it would never issue.
export function signToken(secret, claims) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const head = `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}`;
  return `${head}.${crypto.createHmac('sha256', secret).update(head).digest('base64url')}`;
}

// A token's signature altered without changing the bytes a lenient base64url decoder reads from
// it: each of these must be refused like any other bad signature.
export function signatureVariants(token) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  const cut = token.lastIndexOf('.') + 10;
  const last = alphabet[alphabet.indexOf(token.at(-1)) ^ 1];
  return [
    ['"==" appended', `${token}==`],
    ['"=" appended', `${token}=`],
    ['"!!" appended', `${token}!!`],
    ['"!" inside', `${token.slice(0, cut)}!${token.slice(cut)}`],
    ['the last character\'s unused bits set', token.slice(0, -1) + last],
  ];
}

// The independent implementation of the cloud format (tests/ui/cloud_crypto.py).
export function cloudCrypto(command, userId, texts) {
  const script = path.join(SOURCE_DIR, 'tests/ui/cloud_crypto.py');
  return JSON.parse(execFileSync('python3', [script, command, userId], { input: JSON.stringify(texts), encoding: 'utf8' }));
}

// Every program command the pages call, and every event they emit, is recorded here in order,
// across reloads. Commands answer null unless a test scripts them.
const SHIM = () => {
  const listeners = new Map();
  const record = window.__vuskRecord;
  record({ kind: 'load', page: location.pathname });
  // The program's realtime relay link (src/voice/realtime_relay.h), played here by the browser's
  // own WebSocket unless a test scripts its commands: its events, and the size above which the
  // program passes a message over unread.
  const RELAY_MAX_MESSAGE = 2 * 1024 * 1024;
  const relayLinks = new Map();
  const fireLink = (payload) => window.__vuskFire('realtime_link', payload);
  const base64Of = (buffer) => {
    const bytes = new Uint8Array(buffer);
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  };
  const relayLink = {
    realtime_open({ url, link }) {
      const ws = new window.WebSocket(url);
      ws.binaryType = 'arraybuffer';
      relayLinks.set(link, ws);
      ws.onopen = () => fireLink({ link, type: 'open' });
      ws.onmessage = ({ data }) => {
        if (typeof data === 'string') {
          if (data.length <= RELAY_MAX_MESSAGE) fireLink({ link, type: 'message', text: data });
        } else if (data.byteLength <= RELAY_MAX_MESSAGE) fireLink({ link, type: 'message', binary: base64Of(data) });
      };
      ws.onerror = () => fireLink({ link, type: 'error', message: 'relay: the connection failed' });
      ws.onclose = () => {
        relayLinks.delete(link);
        fireLink({ link, type: 'close' });
      };
    },
    realtime_send({ link, text }) {
      const ws = relayLinks.get(link);
      if (ws?.readyState === 1) ws.send(text);
    },
    realtime_close({ link }) {
      const ws = relayLinks.get(link);
      if (!ws) return;
      ws.onmessage = null;
      ws.close();
    },
  };
  window.__VUSK_SHELL__ = {
    async invoke(cmd, args = {}) {
      const answer = await record({ kind: 'invoke', cmd, args, page: location.pathname });
      if (answer && answer.reject !== undefined) throw answer.reject;
      if (!answer && relayLink[cmd]) return relayLink[cmd](args) ?? null;
      return answer ? answer.value : null;
    },
    async emit(event, payload) {
      await record({ kind: 'emit', event, payload, page: location.pathname });
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return async () => {};
    },
    window: {
      async getByLabel(label) {
        return label === 'main' || label === 'hud' ? makeWindow(label) : null;
      },
      current: () => makeWindow(location.pathname.includes('hud') ? 'hud' : 'main'),
    },
  };
  function makeWindow(label) {
    return { label, isVisible: async () => true, show: async () => {}, hide: async () => {}, setFocus: async () => {} };
  }
  let id = 0;
  window.__vuskFire = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, id: (id += 1), payload });
  };
};


export async function launchBrowser(options = {}) {
  const profile = tempDir('vusk-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VUSK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 800, height: 630 },
    // Chromium's start takes seconds on a machine that runs many suites at once.
    timeout: 120000,
    ...options,
  });
  context.setDefaultTimeout(10000);
  const log = [];
  const answers = new Map([['get_settings', { value: NATIVE_SETTINGS }]]);
  const pageErrors = [];
  await context.exposeFunction('__vuskRecord', (entry) => {
    log.push(entry);
    return entry.kind === 'invoke' ? answers.get(entry.cmd) ?? null : null;
  });
  await context.addInitScript(SHIM);
  context.on('page', (page) => page.on('pageerror', (error) => pageErrors.push(error)));
  for (const page of context.pages()) page.on('pageerror', (error) => pageErrors.push(error));
  return {
    context,
    log,
    answers,
    pageErrors,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export const SESSION_COMMANDS = new Set(['set_authenticated', 'set_session_secret', 'set_access_token']);

// The session hand-over as a list of short texts, with page loads marked, for order checks.
export function sessionCalls(log, { from = 0, page = '/' } = {}) {
  return log
    .slice(from)
    .filter((entry) => entry.page === page || (page === '/' && entry.page === '/index.html'))
    .filter((entry) => entry.kind === 'load' || (entry.kind === 'invoke' && SESSION_COMMANDS.has(entry.cmd)))
    .map((entry) => {
      if (entry.kind === 'load') return 'load';
      if (entry.cmd === 'set_authenticated') return `authenticated:${entry.args.authenticated}`;
      if (entry.cmd === 'set_session_secret') return `secret:${entry.args.secret}`;
      return `token:${entry.args.token}`;
    });
}

export function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}
