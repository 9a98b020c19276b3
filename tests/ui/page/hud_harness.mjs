// Pieces of the HUD page tests: a signed-in session put where the page's sign-in client finds it,
// a recorder of the window API and of the Web Audio nodes the page builds, and the backend
// stand-in with its realtime relay.
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, after, beforeEach, afterEach } from 'node:test';
import { AuthService, SOURCE_DIR, buildPages, freePort, launchBrowser, serveStatic, waitFor } from './harness.mjs';

// The window API of the page interface, recorded, with a main window whose visibility the test
// sets (window.__mainVisible); and every audio node the page creates.
const HUD_SHIM = () => {
  const record = window.__vuskRecord;
  window.__mainVisible = false;
  const shell = window.__VUSK_SHELL__;
  const step = (label, op) => async () => {
    await record({ kind: 'window', label, op });
    if (op === 'show') window.__mainVisible = true;
    if (op === 'hide') window.__mainVisible = false;
  };
  shell.window.getByLabel = async (label) => {
    await record({ kind: 'window', label, op: 'lookup' });
    if (label !== 'main') return null;
    return {
      label,
      isVisible: async () => window.__mainVisible,
      show: step(label, 'show'),
      hide: step(label, 'hide'),
      setFocus: step(label, 'focus'),
    };
  };

  const audio = (window.__audio = { notes: [], sources: [], contexts: [], sockets: [] });
  const Base = window.BaseAudioContext.prototype;
  const createContext = window.AudioContext;
  window.AudioContext = class extends createContext {
    constructor(options) {
      super(options);
      audio.contexts.push({ sampleRate: this.sampleRate, requested: options?.sampleRate ?? null });
      this.__index = audio.contexts.length - 1;
      contexts.push(this);
    }
  };
  const contexts = [];
  // The clock of the newest context, and of context `index`.
  window.__audioNow = () => contexts.at(-1)?.currentTime ?? 0;
  window.__contextNow = (index) => contexts[index]?.currentTime ?? 0;
  const createOscillator = Base.createOscillator;
  Base.createOscillator = function () {
    const node = createOscillator.call(this);
    const note = { context: this.__index, type: null, frequency: null, frequencyAt: null, start: null, startCalledAt: null, running: null, stop: null, gain: [] };
    audio.notes.push(note);
    const setFrequency = node.frequency.setValueAtTime.bind(node.frequency);
    node.frequency.setValueAtTime = (value, at) => {
      note.frequency = value;
      note.frequencyAt = at;
      return setFrequency(value, at);
    };
    const start = node.start.bind(node);
    node.start = (at) => {
      note.type = node.type;
      note.start = at;
      note.startCalledAt = this.currentTime;
      note.running = this.state === 'running';
      return start(at);
    };
    const stop = node.stop.bind(node);
    node.stop = (at) => {
      note.stop = at;
      return stop(at);
    };
    const connect = node.connect.bind(node);
    node.connect = (target, ...rest) => {
      if (target.__gainLog) note.gain = target.__gainLog;
      return connect(target, ...rest);
    };
    return node;
  };
  const createGain = Base.createGain;
  Base.createGain = function () {
    const node = createGain.call(this);
    const log = (node.__gainLog = []);
    const param = node.gain;
    for (const method of ['setValueAtTime', 'exponentialRampToValueAtTime', 'linearRampToValueAtTime']) {
      const original = param[method].bind(param);
      param[method] = (value, at) => {
        log.push([method, value, at]);
        return original(value, at);
      };
    }
    return node;
  };
  const createBufferSource = Base.createBufferSource;
  Base.createBufferSource = function () {
    const node = createBufferSource.call(this);
    const start = node.start.bind(node);
    node.start = (at = 0) => {
      const entry = { context: this.__index, at, now: this.currentTime, duration: node.buffer.duration, rate: node.buffer.sampleRate, samples: node.buffer.length, stoppedAt: null };
      audio.sources.push(entry);
      const stop = node.stop.bind(node);
      node.stop = (when) => {
        entry.stoppedAt = this.currentTime;
        return stop(when);
      };
      return start(at);
    };
    return node;
  };

  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(url, protocols) {
      super(url, protocols);
      const entry = { url: String(url), protocols: protocols ?? null, received: 0 };
      audio.sockets.push(entry);
      this.addEventListener('message', () => (entry.received += 1));
      window.__lastSocket = this;
    }
  };
};

export async function installHudShim(browser) {
  await browser.context.addInitScript(HUD_SHIM);
}

// A fresh user of the sign-in stand-in and their session, as the sign-in client stores it.
export async function signedInSession(auth) {
  const email = `hud-${Date.now()}-${Math.floor(Math.random() * 1e6)}@example.com`;
  const password = 'secret-pass';
  const signUp = await auth.api('POST', '/auth/v1/signup', { body: { email, password, data: { username: 'hud' } } });
  assert.equal(signUp.status, 200, JSON.stringify(signUp.body));
  const signIn = await auth.api('POST', '/auth/v1/token?grant_type=password', { body: { email, password } });
  assert.equal(signIn.status, 200, JSON.stringify(signIn.body));
  return signIn.body;
}

export const storageKey = (authUrl) => `sb-${new URL(authUrl).hostname.split('.')[0]}-auth-token`;

// Opens hud.html with `session` stored (or none) and waits for the page to have set itself up.
export async function openHud(browser, site, authUrl, session, { beforeLoad } = {}) {
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  if (!page.url().startsWith(`${site.url}/hud.html`)) await page.goto(`${site.url}/hud.html`);
  await page.evaluate(
    ([key, value]) => {
      if (value) localStorage.setItem(key, value);
      else localStorage.removeItem(key);
    },
    [storageKey(authUrl), session ? JSON.stringify(session) : null],
  );
  if (beforeLoad) await beforeLoad(page);
  const from = browser.log.length;
  await page.reload();
  if (session) {
    await waitFor(() => browser.log.slice(from).some((e) => e.kind === 'invoke' && e.cmd === 'get_hud_hotkey'), { timeout: 30000, what: 'the HUD set-up' });
  }
  return page;
}

export const fire = (page, event, payload) => page.evaluate(([name, value]) => window.__vuskFire(name, value), [event, payload]);

export const classesOf = (page, id) => page.evaluate((target) => [...(document.getElementById(target)?.classList ?? [])], id);

export const audioLog = (page) => page.evaluate(() => structuredClone(window.__audio));

// The backend stand-in (transcription, realtime sessions and the relay) on a free port.
export class BackendService {
  constructor(secret) {
    this.secret = secret;
    this.child = null;
    this.output = '';
  }

  async start(env = {}) {
    this.port = await freePort();
    this.url = `http://127.0.0.1:${this.port}`;
    const child = spawn(process.execPath, [path.join(SOURCE_DIR, 'devstack/backend/server.js')], {
      env: { ...process.env, PORT: String(this.port), AUTH_JWT_SECRET: this.secret, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child = child;
    child.stdout.on('data', (chunk) => (this.output += chunk));
    child.stderr.on('data', (chunk) => (this.output += chunk));
    await waitFor(() => this.output.includes('backend stand-in on'), { what: 'the backend stand-in' });
  }

  async stats() {
    const res = await fetch(`${this.url}/realtime/stats`);
    return res.json();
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

// Hooks for a file of HUD page tests and the helpers they share: one browser, one signed-in user
// (and, with `backendEnv`, the backend stand-in) for the file; every test starts from a fresh load
// of the page with its clock paused unless `realTime` is set.
export const HUD_HOTKEYS = Object.freeze({ pushToTalkHotkey: 'Ctrl+Shift+Period', handsFreeHotkey: 'Ctrl+Alt+F', handsFreeEnabled: true });
// No transitions, so geometry reads the final look at once.
const NO_TRANSITIONS = '*, *::before, *::after { transition: none !important; animation: none !important; }';

// Without a backend the link's requests go to a port where nothing listens.
const CLOSED_BASE = 'http://127.0.0.1:9';

export function hudPageSuite({ backendEnv = null, realTime = false } = {}) {
  const t = { auth: null, site: null, session: null, browser: null, page: null, backend: null, defaults: [], console: [] };
  const log = () => t.browser.log;

  t.invokes = (from = 0, cmd = null) => log().slice(from).filter((e) => e.kind === 'invoke' && (cmd === null || e.cmd === cmd));
  t.hudModes = (from) => t.invokes(from, 'set_hud_mode').map((e) => e.args.expanded);
  t.windowOps = (from) => log().slice(from).filter((e) => e.kind === 'window' && e.op !== 'lookup').map((e) => e.op);
  t.emits = (from) => log().slice(from).filter((e) => e.kind === 'emit');
  t.mark = () => log().length;
  t.lastLoad = () => log().findLastIndex((e) => e.kind === 'load' && e.page === '/hud.html');
  t.tick = (ms) => t.page.clock.runFor(ms);
  t.shell = () => classesOf(t.page, 'hud-shell');
  t.has = async (id, name) => (await classesOf(t.page, id)).includes(name);
  t.fire = (event, payload) => fire(t.page, event, payload);
  t.audio = () => audioLog(t.page);
  t.logged = (text) => t.console.filter((entry) => entry.text.includes(text));
  // The notes started so far on the page's audio context, and a wait for `count` of them.
  t.toneNotes = async () => (await t.audio()).notes.filter((note) => note.start !== null);
  t.notesAfter = (count, what) =>
    waitFor(async () => {
      const notes = await t.toneNotes();
      return notes.length >= count ? notes : null;
    }, { what });

  t.dispatch = (id, type) =>
    t.page.evaluate(
      ([target, kind]) => {
        const element = target === 'document' ? document : document.getElementById(target);
        if (kind === 'click') element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
        else if (kind === 'escape') element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        else element.dispatchEvent(new MouseEvent(kind, { bubbles: false }));
      },
      [id, type],
    );

  t.startSession = async (mode) => {
    await t.fire('listening_started', { mode });
    await t.fire('listening_phase', { phase: 'user' });
  };

  // A command whose answer waits until the test releases it with { value } or { reject }.
  t.holdCommand = (cmd) => {
    let release;
    t.browser.answers.set(cmd, new Promise((resolve) => (release = resolve)));
    return (answer) => release(answer);
  };

  t.freshHud = async (storedSession = t.session, extraAnswers = {}) => {
    t.browser.answers.clear();
    for (const [cmd, answer] of [...t.defaults, ...Object.entries(extraAnswers)]) t.browser.answers.set(cmd, answer);
    t.page = await openHud(t.browser, t.site, t.auth.url, storedSession);
    await t.page.addStyleTag({ content: NO_TRANSITIONS });
    if (!realTime) await t.page.clock.pauseAt((await t.page.evaluate(() => Date.now())) + 1000);
    t.console.length = 0; // what the page before the reload still logged is not this test's
    return t.page;
  };

  before(async () => {
    t.auth = new AuthService(await freePort());
    // Tests move the page's clock by hours; the session must not expire under them.
    await t.auth.start({ AUTH_ACCESS_TOKEN_TTL: String(7 * 24 * 3600) });
    t.site = await serveStatic(buildPages(t.auth.url));
    t.session = await signedInSession(t.auth);
    if (backendEnv) {
      t.backend = new BackendService(t.auth.secret);
      await t.backend.start(backendEnv);
    }
    t.browser = await launchBrowser();
    const settings = t.browser.answers.get('get_settings').value;
    t.defaults = [
      ['get_settings', { value: { ...settings, apiBaseUrl: t.backend?.url ?? CLOSED_BASE } }],
      ['get_hud_hotkey', { value: HUD_HOTKEYS }],
    ];
    await installHudShim(t.browser);
    const listen = (page) => page.on('console', (message) => t.console.push({ type: message.type(), text: message.text() }));
    t.browser.context.on('page', listen);
    t.browser.context.pages().forEach(listen);
    const first = t.browser.context.pages()[0] ?? (await t.browser.context.newPage());
    if (!realTime) await first.clock.install();
  });

  after(async () => {
    await t.browser?.close();
    await t.backend?.stop();
    await t.auth?.stop();
    await t.site?.close();
  });

  beforeEach(async () => {
    t.console.length = 0;
    await t.freshHud();
  });

  afterEach(() => {
    const errors = t.browser.pageErrors.splice(0).map(String);
    assert.deepEqual(errors, [], 'uncaught errors on the page');
  });

  return t;
}
