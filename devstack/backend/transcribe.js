// POST /transcribe: answers every WAV upload with a transcript.
//
//   BACKEND_TRANSCRIPT    the transcript every dictation gets (default: one naming the audio's length)
import { send } from './http_util.js';

const FIXED_TRANSCRIPT = process.env.BACKEND_TRANSCRIPT;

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

function transcribe(req, res, body) {
  if (req.headers['content-type'] !== 'audio/wav') return send(res, 415, { error: 'expected audio/wav' });
  const seconds = wavSeconds(body);
  const transcript = FIXED_TRANSCRIPT ?? `Dictation of ${seconds.toFixed(1)} seconds.`;
  return send(res, 200, { transcript });
}

// A recording of the longest capture (300 s) at 48 kHz in 16-bit stereo is about 55 MB.
export const routes = [{ method: 'POST', path: '/transcribe', limit: 64 * 1024 * 1024, handle: transcribe }];
