// A local stand-in for the hosted backend API, on loopback: the transcription endpoint.
//
//   PORT, HOST            where to listen (4000, 127.0.0.1)
//   BACKEND_TRANSCRIPT    the transcript every dictation gets (default: one naming the audio's length)
//   BACKEND_LOG           a file that gets one JSON line per request (method, path, headers, body size)
//
// Plain node:http, no dependencies.
import fs from 'node:fs';
import http from 'node:http';

const PORT = Number(process.env.PORT || 4000);
const HOST = process.env.HOST || '127.0.0.1';
const FIXED_TRANSCRIPT = process.env.BACKEND_TRANSCRIPT;
const LOG = process.env.BACKEND_LOG || '';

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

function send(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

const server = http.createServer((req, res) => {
  const chunks = [];
  let size = 0;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > 64 * 1024 * 1024) req.destroy();
    else chunks.push(chunk);
  });
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://localhost');
    if (LOG) {
      const line = { method: req.method, path: url.pathname, headers: req.headers, bytes: body.length };
      fs.appendFileSync(LOG, JSON.stringify(line) + '\n', { mode: 0o600 });
    }
    if (req.method === 'POST' && url.pathname === '/transcribe') {
      if (req.headers['content-type'] !== 'audio/wav') return send(res, 415, { error: 'expected audio/wav' });
      const seconds = wavSeconds(body);
      const transcript = FIXED_TRANSCRIPT ?? `Dictation of ${seconds.toFixed(1)} seconds.`;
      return send(res, 200, { transcript });
    }
    send(res, 404, { error: 'not found' });
  });
});

server.listen(PORT, HOST, () => console.log(`backend stand-in on http://${HOST}:${PORT}`));
