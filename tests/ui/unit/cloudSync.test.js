import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { authClient } from '../../../ui/src/shared/authClient.js';
import { HOSTED_API_URL } from '../../../ui/src/shared/buildConstants.js';
import * as cloud from '../../../ui/src/main/cloudSync.js';

const PYTHON_CRYPTO = path.resolve(import.meta.dirname, '../cloud_crypto.py');
const USER = '6f1c2a9e-0d4b-4c53-9a43-2f5d0e8b7a11';
const SESSION = { access_token: 'token-1', user: { id: USER } };

const python = (command, userId, texts) =>
  JSON.parse(execFileSync('python3', [PYTHON_CRYPTO, command, userId], { input: JSON.stringify(texts), encoding: 'utf8' }));

const ENTRIES = [
  { id: '1765879200000', text: 'first <b>bold</b> & "quoted"', createdAt: '2026-12-16T10:00:00.000+00:00', durationSecs: 3, wordCount: 4 },
  { id: '1765879260000', text: 'Grüße 🎤 мир', createdAt: '2026-12-16T10:01:00.123456+00:00', durationSecs: 1.5, wordCount: 3 },
];

let requests;
let logs;

function scriptFetch(answers) {
  requests = [];
  vi.stubGlobal('fetch', async (url, init = {}) => {
    requests.push({ url, method: init.method ?? 'GET', headers: init.headers, body: init.body });
    const answer = answers[`${init.method ?? 'GET'} ${new URL(url).pathname}`];
    if (answer instanceof Error) throw answer;
    return new Response(answer?.body ?? '{"entries":[]}', { status: answer?.status ?? 200 });
  });
}

beforeEach(() => {
  window.__VUSK_SHELL__ = { invoke: async (cmd) => (cmd === 'history_list' ? structuredClone(ENTRIES) : null) };
  vi.spyOn(authClient.auth, 'getSession').mockResolvedValue({ data: { session: SESSION }, error: null });
  logs = [];
  vi.spyOn(console, 'log').mockImplementation((...args) => logs.push(['log', ...args.map(String)]));
  vi.spyOn(console, 'error').mockImplementation((...args) => logs.push(['error', ...args.map(String)]));
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// These two run the independent implementation in Python, which takes seconds on a busy machine.
const SLOW = { timeout: 60000 };

test('an upload is compact JSON in the cloud format that an independent implementation opens', SLOW, async () => {
  scriptFetch({ 'GET /history': { body: '{"entries":[1,2]}' } });
  await cloud.syncHistory();
  expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual([`POST ${HOSTED_API_URL}/history/sync`, `GET ${HOSTED_API_URL}/history`]);
  const [upload, read] = requests;
  expect(upload.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer token-1' });
  expect(read.headers).toEqual({ Authorization: 'Bearer token-1' });
  const body = JSON.parse(upload.body);
  expect(upload.body).toBe(JSON.stringify(body));
  expect(body.entries.map((e) => Object.keys(e))).toEqual(ENTRIES.map(() => ['localId', 'text', 'durationSecs', 'wordCount', 'createdAt']));
  expect(body.entries.map(({ localId, durationSecs, wordCount, createdAt }) => [localId, durationSecs, wordCount, createdAt])).toEqual(
    ENTRIES.map(({ id, durationSecs, wordCount, createdAt }) => [id, durationSecs, wordCount, createdAt]),
  );
  const sealed = body.entries.map((e) => e.text);
  sealed.forEach((text, i) => {
    expect(text).toMatch(/^[A-Za-z0-9+/]+={0,2}$/);
    expect(atob(text).length).toBe(new TextEncoder().encode(ENTRIES[i].text).length + 28);
  });
  expect(python('open', USER, sealed)).toEqual(ENTRIES.map((e) => e.text));
  expect(logs).toEqual([['log', 'Synced and encrypted 2 entries. Cloud has 2 entries.']]);

  // A fresh IV every time: the same transcripts seal differently on the next upload.
  await cloud.syncHistory();
  expect(JSON.parse(requests[2].body).entries.map((e) => e.text)).not.toEqual(sealed);
});

test('texts sealed elsewhere open here; other users, garbage and short input do not', SLOW, async () => {
  const plain = ['hello', '', 'x'.repeat(10000), 'Grüße 🎤'];
  const sealed = python('seal', USER, plain);
  for (const [i, text] of sealed.entries()) expect(await cloud.decryptTranscript(text, USER)).toBe(plain[i]);
  expect(logs).toEqual([]);

  const shortText = btoa('x'.repeat(27));
  const tampered = atob(sealed[0]);
  const flipped = btoa(tampered.slice(0, -1) + String.fromCharCode(tampered.charCodeAt(tampered.length - 1) ^ 1));
  for (const [text, userId] of [[sealed[0], 'someone-else'], ['not base64 !!', USER], [shortText, USER], [flipped, USER]]) {
    expect(await cloud.decryptTranscript(text, userId)).toBe('[Encrypted Transcript]');
  }
  expect(logs.map((l) => l.slice(0, 2))).toEqual(Array(4).fill(['error', 'Decryption failed:']));
});

describe('a cloud that fails leaves the page working and says so in the console', () => {
  const counted = (n) => ['log', `Synced and encrypted 2 entries. Cloud has ${n} entries.`];
  test.each([
    // A refused upload is told, and the cloud read still follows with its count.
    ['the upload answers 500', { 'POST /history/sync': { status: 500, body: 'boom' }, 'GET /history': { body: '{"entries":[{}]}' } }, [['error', 'Sync failed:', 'Error: upload answered 500'], counted(1)]],
    ['the upload answers 401', { 'POST /history/sync': { status: 401, body: '{"error":"expired"}' }, 'GET /history': { body: '{"entries":[]}' } }, [['error', 'Sync failed:', 'Error: upload answered 401'], counted(0)]],
    ['the cloud read answers 401', { 'GET /history': { status: 401, body: '{"error":"expired"}' } }, [['error', 'Sync failed:', 'Error: cloud read answered 401']]],
    ['a read without entries counts 0', { 'GET /history': { body: '{"stored":3}' } }, [counted(0)]],
    ['a read that is not JSON', { 'GET /history': { body: '<html>' } }, [['error', 'Sync failed:']]],
    ['a read of JSON null', { 'GET /history': { body: 'null' } }, [['error', 'Sync failed:']]],
    ['the network fails', { 'POST /history/sync': new TypeError('Failed to fetch') }, [['error', 'Sync failed:', 'TypeError: Failed to fetch']]],
  ])('%s', async (_name, answers, lines) => {
    scriptFetch(answers);
    await expect(cloud.syncHistory()).resolves.toBeUndefined();
    expect(logs.map((logged, i) => logged.slice(0, lines[i]?.length))).toEqual(lines);
    const read = requests.some((r) => r.method === 'GET');
    expect(read).toBe(!(answers['POST /history/sync'] instanceof Error));
  });

  test('a rejected history_list uploads nothing', async () => {
    scriptFetch({});
    window.__VUSK_SHELL__.invoke = async () => {
      throw 'decrypt history: bad key';
    };
    await cloud.syncHistory();
    expect(requests).toEqual([]);
    expect(logs).toEqual([['error', 'Sync failed:', 'decrypt history: bad key']]);
  });

  test.each([
    ['200', { status: 200 }, cloud.CLOUD_DELETED, []],
    ['401', { status: 401, body: '{"error":"expired"}' }, cloud.CLOUD_DELETE_FAILED, [['error', 'Cloud clear failed:', 'Error: delete answered 401']]],
    ['500', { status: 500, body: 'boom' }, cloud.CLOUD_DELETE_FAILED, [['error', 'Cloud clear failed:', 'Error: delete answered 500']]],
    ['a network failure', new TypeError('Failed to fetch'), cloud.CLOUD_DELETE_FAILED, [['error', 'Cloud clear failed:', 'TypeError: Failed to fetch']]],
  ])('the delete answered %s tells the clear whether the cloud copy is gone', async (_name, answer, cleared, lines) => {
    scriptFetch({ 'DELETE /history': answer });
    await expect(cloud.clearCloudHistory()).resolves.toBe(cleared);
    expect(requests.map((r) => [r.method, r.headers])).toEqual([['DELETE', { Authorization: 'Bearer token-1' }]]);
    expect(logs).toEqual(lines);
  });

  test('without a session nothing is sent', async () => {
    authClient.auth.getSession.mockResolvedValue({ data: { session: null }, error: null });
    scriptFetch({});
    await cloud.syncHistory();
    await expect(cloud.clearCloudHistory()).resolves.toBe(cloud.CLOUD_DELETED);
    await expect(cloud.transcribeAudio('http://127.0.0.1:9', new Uint8Array(4))).rejects.toThrow('SESSION_EXPIRED');
    expect(requests).toEqual([]);
    expect(logs).toEqual([]);
  });
});

describe('a clear against the syncs begun before it', () => {
  // A fetch whose answers the test hands out one at a time; an aborted request fails as the
  // platform's fetch does.
  function holdFetch() {
    const held = [];
    requests = [];
    vi.stubGlobal('fetch', (url, init = {}) => {
      const request = { url, method: init.method ?? 'GET', aborted: false };
      requests.push(request);
      return new Promise((resolve, reject) => {
        init.signal?.addEventListener('abort', () => {
          request.aborted = true;
          reject(new DOMException('The operation was aborted.', 'AbortError'));
        });
        held.push(() => resolve(new Response('{"entries":[]}')));
      });
    });
    return held;
  }
  afterEach(() => vi.useRealTimers());
  // Under fake timers vi.waitFor moves the clock on: these wait on promise steps alone.
  async function untilMethods(methods) {
    for (let i = 0; i < 1000 && requests.map((r) => r.method).join() !== methods.join(); i += 1) await Promise.resolve();
    expect(requests.map((r) => r.method)).toEqual(methods);
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  test('an upload in flight lands before the delete goes out', async () => {
    const held = holdFetch();
    const sync = cloud.syncHistory();
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    const clear = cloud.clearCloudHistory();
    for (let i = 0; i < 5; i += 1) await settle();
    expect(requests.map((r) => r.method)).toEqual(['POST']);
    held.shift()();
    await vi.waitFor(() => expect(requests.map((r) => r.method).sort()).toEqual(['DELETE', 'GET', 'POST']));
    while (held.length) held.shift()();
    await expect(clear).resolves.toBe(cloud.CLOUD_DELETED);
    await sync;
  });

  test('an upload that never answers is given up at the limit, then the delete goes out', async () => {
    const held = holdFetch();
    const sync = cloud.syncHistory();
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let outcome = null;
    const clear = cloud.clearCloudHistory().then((value) => (outcome = value));
    await vi.advanceTimersByTimeAsync(cloud.CLEAR_UPLOAD_WAIT_MS - 1);
    expect(requests.map((r) => r.method)).toEqual(['POST']);
    await vi.advanceTimersByTimeAsync(1);
    await untilMethods(['POST', 'DELETE']);
    expect(requests[0].aborted).toBe(true);
    await sync;
    // The upload may have reached the cloud before it was given up: the clear cannot say it is gone.
    held.at(-1)();
    await clear;
    expect(outcome).toBe(cloud.CLOUD_DELETE_UNCONFIRMED);
    expect(logs.map((l) => l.slice(0, 2))).toEqual([['error', 'Sync failed:'], ['error', 'Cloud clear failed:']]);
    expect(logs[0][2]).toMatch(/AbortError/);
    expect(logs[1][2]).toBe(`Error: 1 upload(s) did not answer within ${cloud.CLEAR_UPLOAD_WAIT_MS} ms and may still be stored`);
  });

  test('a delete that never answers is given up at its limit', async () => {
    holdFetch();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let outcome = null;
    const clear = cloud.clearCloudHistory().then((value) => (outcome = value));
    await untilMethods(['DELETE']);
    await vi.advanceTimersByTimeAsync(cloud.CLEAR_DELETE_LIMIT_MS - 1);
    expect(outcome).toBe(null);
    await vi.advanceTimersByTimeAsync(1);
    await clear;
    expect(outcome).toBe(cloud.CLOUD_DELETE_UNCONFIRMED);
    expect(requests[0].aborted).toBe(true);
    expect(logs).toEqual([['error', 'Cloud clear failed:', `Error: delete did not answer within ${cloud.CLEAR_DELETE_LIMIT_MS} ms`]]);
  });

  test('a sync still reading or sealing the history when the clear begins uploads nothing', async () => {
    const held = holdFetch();
    let answerList;
    window.__VUSK_SHELL__.invoke = (cmd) => (cmd === 'history_list' ? new Promise((resolve) => (answerList = resolve)) : null);
    const sync = cloud.syncHistory();
    await vi.waitFor(() => expect(answerList).toBeTypeOf('function'));
    const clear = cloud.clearCloudHistory();
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    held.shift()();
    await expect(clear).resolves.toBe(cloud.CLOUD_DELETED);
    answerList(structuredClone(ENTRIES));
    await sync;
    expect(requests.map((r) => r.method)).toEqual(['DELETE']);
    expect(logs).toEqual([['log', 'Sync dropped: the history was cleared while it ran.']]);
  });
});

test.each([
  ['a transcript', { status: 200, body: '{"transcript":"hi there"}' }, 'hi there'],
  ['no transcript field', { status: 200, body: '{}' }, undefined],
  ['401', { status: 401, body: '{"error":"expired"}' }, new Error('SESSION_EXPIRED')],
  ['an error field', { status: 500, body: '{"error":"model busy"}' }, new Error('model busy')],
  ['an error field of null', { status: 502, body: '{"error":null}' }, new Error('Transcription failed: 502')],
  ['a body that is not JSON', { status: 503, body: 'down' }, new Error('Transcription failed: 503')],
])('transcribeAudio: %s', async (_name, answer, expected) => {
  scriptFetch({ 'POST /transcribe': answer });
  const result = cloud.transcribeAudio('http://127.0.0.1:9', new Uint8Array([1, 2]));
  if (expected instanceof Error) await expect(result).rejects.toThrow(expected.message);
  else await expect(result).resolves.toBe(expected);
  expect(requests[0]).toMatchObject({ url: 'http://127.0.0.1:9/transcribe', method: 'POST', headers: { 'Content-Type': 'audio/wav', Authorization: 'Bearer token-1' } });
});
