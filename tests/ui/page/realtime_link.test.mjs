// The HUD page's realtime conversation link in headless Chromium against the backend stand-in's
// relay. Real time: the reply audio is scheduled on the page's audio clock.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { hudPageSuite } from './hud_harness.mjs';
import { NATIVE_SETTINGS } from '../nativeSettings.mjs';

const hud = hudPageSuite({ backendEnv: { BACKEND_REPLY_EVERY: '1', BACKEND_REPLY_MS: '500' }, realTime: true });
const { fire, startSession, logged } = hud;
const page = () => hud.page;
const CHUNK = Buffer.alloc(3200, 7).toString('base64');

const useBase = (apiBaseUrl) => hud.browser.answers.set('get_settings', { value: { ...NATIVE_SETTINGS, apiBaseUrl } });
const sources = async () => (await hud.audio()).sources;
const connected = () => waitFor(() => logged('[Realtime] Connected').length > 0, { what: 'the socket to open' });
const relayConnection = async () => (await hud.backend.stats()).connections.at(-1);

async function startConversation() {
  await fire('wake', { source: 'voice' });
  await startSession('conversation');
}

describe('against the stand-in relay', () => {
  test('chunks flow up once the socket is open, three replies play back to back, the phase follows', async () => {
    const sessionsBefore = (await hud.backend.stats()).sessions;
    // The chunk comes in the same task as the start, long before any socket can be open.
    await page().evaluate((chunk) => {
      window.__vuskFire('wake', { source: 'voice' });
      window.__vuskFire('listening_started', { mode: 'conversation' });
      window.__vuskFire('listening_phase', { phase: 'user' });
      window.__vuskFire('audio_chunk', chunk);
    }, CHUNK);
    await connected();
    const url = (await hud.audio()).sockets[0].url;
    const base = hud.backend.url.replace('http://', 'ws://');
    assert.ok(url.startsWith(`${base}/realtime?key=`), url);
    assert.match(url, /key=[^&]*%2B[^&]*%2F[^&]*%3D&token=ey/, 'the key escaped');
    assert.ok(url.endsWith(`&token=${encodeURIComponent(hud.session.access_token)}`));
    assert.equal((await hud.backend.stats()).sessions, sessionsBefore + 1);
    assert.equal((await relayConnection()).uplinkFrames, 0, 'the chunk before the open was dropped');

    await page().evaluate(() => {
      window.__phases = [];
      new MutationObserver(() => window.__phases.push([document.getElementById('wave-row').dataset.phase, window.__audioNow()])).observe(
        document.getElementById('wave-row'),
        { attributes: true, attributeFilter: ['data-phase'] },
      );
    });
    for (let i = 0; i < 3; i += 1) await fire('audio_chunk', CHUNK);
    const played = await waitFor(async () => ((await sources()).length === 3 ? sources() : null), { what: 'three replies' });
    const connection = await relayConnection();
    assert.equal(connection.uplinkFrames, 3);
    assert.equal(connection.lastFrameChars, CHUNK.length, 'sent unchanged');
    const starts = played.map((s) => s.at).sort((a, b) => a - b);
    assert.ok(played.every((s) => s.rate === 16000 && Math.abs(s.duration - 0.5) < 1e-9));
    assert.ok(Math.abs(starts[1] - starts[0] - 0.5) < 1e-6 && Math.abs(starts[2] - starts[1] - 0.5) < 1e-6, `back to back: ${starts}`);
    assert.ok((await hud.shell()).includes('is-voice-wake'));
    const phases = await waitFor(async () => {
      const seen = await page().evaluate(() => window.__phases);
      return seen.at(-1)?.[0] === 'user' ? seen : null;
    }, { timeout: 15000, what: 'the user phase again' });
    assert.equal(phases[0][0], 'assistant', JSON.stringify(phases));
    const back = phases.at(-1)[1] - starts[0];
    assert.ok(back >= 1.6 - 0.02, `the phase returned ${back} s after the first start`);

    // The queue has drained: the next reply plays at once, not at the old cursor.
    await fire('audio_chunk', CHUNK);
    const late = await waitFor(async () => ((await sources()).length === 4 ? (await sources())[3] : null), { what: 'a late reply' });
    assert.ok(late.at > starts[2] + 0.5 && late.at - late.now < 0.05, `played at once: ${late.at} vs ${late.now}`);

    await fire('listening_stopped', {});
    await waitFor(() => logged('[Realtime] Socket closed').length === 1, { what: 'the close' });
    await waitFor(async () => (await relayConnection()).open === false, { what: 'the relay to see the close' });
    await fire('audio_chunk', CHUNK);
    assert.equal((await relayConnection()).uplinkFrames, 4, 'nothing after the end');
    const audio = await hud.audio();
    assert.equal(audio.contexts.length, 1, 'replies and cues share one context');
    assert.ok(audio.sources.every((source) => source.rate === 16000));
  });

  test("an audio clock that runs behind the page's timers holds the phase until the reply has played", async () => {
    // On a busy machine the audio output falls behind: here its clock runs at half speed.
    await page().evaluate(() => {
      const clock = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'currentTime');
      Object.defineProperty(window.AudioContext.prototype, 'currentTime', { get() { return clock.get.call(this) / 2; } });
    });
    await startConversation();
    await connected();
    await page().evaluate(() => {
      window.__phases = [];
      new MutationObserver(() => window.__phases.push([document.getElementById('wave-row').dataset.phase, window.__audioNow()])).observe(
        document.getElementById('wave-row'),
        { attributes: true, attributeFilter: ['data-phase'] },
      );
    });
    await fire('audio_chunk', CHUNK);
    const [reply] = await waitFor(async () => ((await sources()).length === 1 ? sources() : null), { what: 'the reply' });
    const phases = await waitFor(async () => {
      const seen = await page().evaluate(() => window.__phases);
      return seen.at(-1)?.[0] === 'user' ? seen : null;
    }, { timeout: 15000, what: 'the user phase again' });
    const back = phases.at(-1)[1] - reply.at;
    assert.ok(back >= 0.6 - 0.01, `the phase returned ${back} s of audio after the reply's start, before it had played`);
    await fire('listening_stopped', {});
  });

  test('a base ending in "/" doubles the slash before both paths', async () => {
    useBase(`${hud.backend.url}/`);
    await startConversation();
    await connected();
    const url = (await hud.audio()).sockets[0].url;
    assert.ok(url.startsWith(`${hud.backend.url.replace('http', 'ws')}//realtime?key=`), url);
    await fire('listening_stopped', {});
  });

  test('401: session expired, no socket; audio_chunk of other modes never reaches a relay', async () => {
    await hud.freshHud({ ...hud.session, access_token: 'not-a-valid-token' });
    await startConversation();
    await waitFor(() => logged('[Realtime] Session expired. Please sign in again.').length === 1, { what: 'the expiry' });
    await fire('audio_chunk', CHUNK);
    assert.equal((await hud.audio()).sockets.length, 0);
    assert.equal(logged('Failed to start conversation:').length, 0);
  });

  test('no sign-in session: the start ends with its console line', async () => {
    await page().evaluate(() => {
      for (const key of Object.keys(localStorage)) if (key.endsWith('-auth-token')) localStorage.removeItem(key);
    });
    await startConversation();
    await waitFor(() => logged('[Realtime] No auth session — cannot start conversation.').length === 1, { what: 'the console line' });
    assert.equal((await hud.audio()).sockets.length, 0);
  });
});

