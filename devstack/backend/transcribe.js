// POST /transcribe: answers every WAV upload with a transcript.
//
//   BACKEND_TRANSCRIPT    the transcript every upload gets once the script is used up (default: one
//                         naming the audio's length)
//   BACKEND_TRANSCRIPTS   a JSON array of scripted answers, taken in order, one per upload, before
//                         the default
//
// Tests can also extend the script while the stand-in runs, from loopback only:
//   POST   /devstack/transcripts   a JSON array of answers, appended; answers {"queued": n}
//   GET    /devstack/transcripts   {"queued": n, "served": n}
//   DELETE /devstack/transcripts   drops what is still queued
//
// An answer is a transcript text, or an object with any of:
//   "transcript"   the transcript (default: the default answer's)
//   "status"       answer with this status and "body" (a raw text, sent as it is) instead
//   "delayMs"      wait this long first, as a stalled backend would (at most 10 minutes)
import { send } from './http_util.js';

const FIXED_TRANSCRIPT = process.env.BACKEND_TRANSCRIPT;
const MAX_QUEUED = 10000;
const MAX_DELAY_MS = 10 * 60 * 1000;

const script = [];
let served = 0;

// Seconds of audio in a PCM WAV file, from its header; 0 when it has none.
function wavSeconds(body) {
  if (body.length < 44 || body.toString('latin1', 0, 4) !== 'RIFF' || body.toString('latin1', 8, 12) !== 'WAVE') return 0;
  let at = 12;
  let channels = 0;
  let rate = 0;
  let bits = 0;
  while (at + 8 <= body.length) {
    const id = body.toString('latin1', at, at + 4);
    const size = body.readUInt32LE(at + 4);
    if (id === 'fmt ' && at + 24 <= body.length) {
      channels = body.readUInt16LE(at + 10);
      rate = body.readUInt32LE(at + 12);
      bits = body.readUInt16LE(at + 22);
    } else if (id === 'data' && channels && rate && bits) {
      return size / (channels * rate * (bits / 8));
    }
    at += 8 + size + (size % 2);
  }
  return 0;
}

// The checked form of one scripted answer, or an Error saying what is wrong with it.
function checkedAnswer(answer, index) {
  const fail = (what) => new Error(`answer ${index}: ${what}`);
  if (typeof answer === 'string') return { transcript: answer };
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) return fail('expected a text or an object');
  const { transcript, status, body, delayMs } = answer;
  if (transcript !== undefined && typeof transcript !== 'string') return fail('"transcript" must be a text');
  if (status !== undefined && !(Number.isInteger(status) && status >= 200 && status <= 599)) return fail('"status" must be 200 to 599');
  if (body !== undefined && (typeof body !== 'string' || status === undefined)) return fail('"body" must be a text, with "status"');
  if (delayMs !== undefined && !(Number.isInteger(delayMs) && delayMs >= 0 && delayMs <= MAX_DELAY_MS))
    return fail(`"delayMs" must be 0 to ${MAX_DELAY_MS}`);
  return { transcript, status, body, delayMs };
}

// The checked answers of a JSON array, or an Error.
function checkedScript(value) {
  if (!Array.isArray(value)) return new Error('expected a JSON array of answers');
  if (script.length + value.length > MAX_QUEUED) return new Error(`at most ${MAX_QUEUED} answers can wait`);
  const answers = [];
  for (const [index, answer] of value.entries()) {
    const checked = checkedAnswer(answer, index);
    if (checked instanceof Error) return checked;
    answers.push(checked);
  }
  return answers;
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

if (process.env.BACKEND_TRANSCRIPTS !== undefined) {
  const answers = checkedScript(parseJson(process.env.BACKEND_TRANSCRIPTS));
  if (answers instanceof Error) throw new Error(`BACKEND_TRANSCRIPTS: ${answers.message}`);
  script.push(...answers);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function transcribe(req, res, body) {
  if (req.headers['content-type'] !== 'audio/wav') return send(res, 415, { error: 'expected audio/wav' });
  const answer = script.shift() ?? {};
  served += 1;
  if (answer.delayMs) await sleep(answer.delayMs);
  if (res.destroyed) return;
  if (answer.status !== undefined) {
    const text = answer.body ?? '';
    res.writeHead(answer.status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
    return res.end(text);
  }
  const transcript = answer.transcript ?? FIXED_TRANSCRIPT ?? `Dictation of ${wavSeconds(body).toFixed(1)} seconds.`;
  return send(res, 200, { transcript });
}

function fromLoopback(req) {
  const address = req.socket.remoteAddress ?? '';
  return address === '::1' || address.startsWith('127.') || address.startsWith('::ffff:127.');
}

function control(handler) {
  return (req, res, body) => (fromLoopback(req) ? handler(req, res, body) : send(res, 403, { error: 'loopback only' }));
}

const addAnswers = control((req, res, body) => {
  const answers = checkedScript(parseJson(body.toString('utf8')));
  if (answers instanceof Error) return send(res, 400, { error: answers.message });
  script.push(...answers);
  return send(res, 200, { queued: script.length });
});
const scriptState = control((req, res) => send(res, 200, { queued: script.length, served }));
const dropAnswers = control((req, res) => {
  script.length = 0;
  return send(res, 200, { queued: 0 });
});

// A recording of the longest capture (300 s) at 48 kHz in 16-bit stereo is about 55 MB.
export const routes = [
  { method: 'POST', path: '/transcribe', limit: 64 * 1024 * 1024, handle: transcribe },
  { method: 'POST', path: '/devstack/transcripts', limit: 4 * 1024 * 1024, handle: addAnswers },
  { method: 'GET', path: '/devstack/transcripts', handle: scriptState },
  { method: 'DELETE', path: '/devstack/transcripts', handle: dropAnswers },
];
