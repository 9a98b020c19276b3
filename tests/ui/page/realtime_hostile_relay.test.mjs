// The HUD page's realtime link in headless Chromium against a relay that floods it, sends a frame
// of 100 MB and never answers the close (hostile_relay.mjs). Real time. The figures the tests print
// (audio queued ahead of the clock, JS heap, the browser's resident memory) are for comparison; the
// checks are on what the page queues and plays.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { waitFor } from './harness.mjs';
import { hudPageSuite } from './hud_harness.mjs';
import { HostileRelay, binaryFrame } from './hostile_relay.mjs';
import { NATIVE_SETTINGS } from '../nativeSettings.mjs';

const hud = hudPageSuite({ realTime: true });
const page = () => hud.page;
const ONE_SECOND = Buffer.alloc(16000 * 2, 0x10);
const MAX_QUEUED_S = 60;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let relay;
before(async () => {
  relay = new HostileRelay();
  await relay.listen();
});
after(async () => relay?.close());

async function startConversation() {
  hud.browser.answers.set('get_settings', { value: { ...NATIVE_SETTINGS, apiBaseUrl: relay.url } });
  await hud.fire('wake', { source: 'voice' });
  await hud.startSession('conversation');
}

// The reply sources (16 kHz buffers) the page has started, and how far the ones not stopped reach
// ahead of their context's clock.
const REPLIES = () => {
  const audio = window.__audio;
  const replies = audio.sources.filter((source) => source.rate === 16000);
  let aheadS = 0;
  let playing = 0;
  for (const source of replies) {
    const now = window.__contextNow(source.context);
    if (source.stoppedAt !== null) continue;
    aheadS = Math.max(aheadS, source.at + source.duration - now);
    if (source.at + source.duration > now) playing += 1;
  }
  return { count: replies.length, longestS: Math.max(0, ...replies.map((s) => s.duration)), aheadS, playing, received: audio.sockets.at(-1)?.received ?? 0 };
};
const replies = () => page().evaluate(REPLIES);

// Resident memory of every process below this one (the browser and its helpers), in MB.
function browserRssMb() {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  let pages = 0;
  for (const pid of parents.keys()) {
    let up = parents.get(pid);
    while (up > 1 && up !== process.pid) up = parents.get(up) ?? 0;
    if (up !== process.pid) continue;
    try {
      pages += Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]);
    } catch {
      // gone meanwhile
    }
  }
  return Math.round((pages * 4096) / 1e6);
}

async function figures(t, when) {
  const cdp = await page().context().newCDPSession(page());
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  await cdp.detach();
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
  const state = await replies();
  t.diagnostic(`${when}: ${state.aheadS.toFixed(1)} s queued, ${state.count} replies started, JS heap ${Math.round(heap / 1e6)} MB, browser ${browserRssMb()} MB resident`);
  return state;
}

describe('against a hostile relay', () => {
  test('a flood of replies: at most a minute is queued, and the end stops it at once for good', async (t) => {
    relay.onConnection = async (connection) => {
      while (!connection.ended && connection.sentAfterClose < 200) {
        await connection.send(binaryFrame(ONE_SECOND));
        await sleep(2);
      }
    };
    await figures(t, 'before the conversation');
    await startConversation();
    await waitFor(async () => (await replies()).received >= 1000, { timeout: 60000, what: '1,000 s of replies received' });
    const flooded = await figures(t, 'after 1,000 s of replies');
    assert.ok(flooded.aheadS <= MAX_QUEUED_S, `${flooded.aheadS} s queued ahead of the clock`);
    assert.ok(flooded.count >= MAX_QUEUED_S - 1, `the first minute plays: ${flooded.count}`);

    // The conversation ends: nothing queued plays on, whether or not the relay answers the close.
    const ended = await page().evaluate(async (measure) => {
      window.__vuskFire('listening_stopped', {});
      await new Promise((resolve) => setTimeout(resolve, 50));
      // eslint-disable-next-line no-new-func
      return new Function(`return (${measure})()`)();
    }, REPLIES.toString());
    assert.equal(ended.playing, 0, `${ended.playing} replies still playing after the end`);
    const connection = relay.connections.at(-1);
    await waitFor(() => connection.closeSeen, { what: 'the close at the relay' });
    await waitFor(() => connection.sentAfterClose >= 200 || connection.ended, { timeout: 30000, what: 'frames after the close' });
    const after = await figures(t, `after the end and ${connection.sentAfterClose} frames more`);
    assert.equal(after.count, ended.count, 'nothing decoded after the end');
    assert.equal(after.playing, 0);
  });

  test('one frame of 100 MB is dropped unread; the reply behind it plays', async (t) => {
    relay.onConnection = async (connection) => {
      await connection.send(binaryFrame(Buffer.alloc(100e6, 0x10)));
      await connection.send(binaryFrame(ONE_SECOND));
    };
    await figures(t, 'before the conversation');
    await startConversation();
    await waitFor(async () => (await replies()).received === 2, { timeout: 60000, what: 'both frames received' });
    await waitFor(async () => (await replies()).count >= 1, { what: 'the small reply' });
    // Reading a frame is asynchronous: give the large one the time to be read, were it read.
    await waitFor(async () => (await replies()).count >= 2, { timeout: 3000 }).catch(() => null);
    const state = await figures(t, 'after both frames');
    assert.deepEqual([state.count, state.longestS], [1, 1], `replies started, the longest in s: ${JSON.stringify(state)}`);
    await hud.fire('listening_stopped', {});
  });
});
