// A relay that misbehaves on purpose, for the HUD page's link: it answers the session request, opens
// the socket with a hand-made handshake, and then sends what the test asks for (a flood of reply
// frames, or one frame of any size) without ever answering a Close frame. It reads what the page
// sends only to notice that Close.
//
// Run on its own (node hostile_relay.mjs PORT) it plays the mode last set with POST /mode/NAME:
//   flood   one-second replies back to back, as fast as the socket drains, Close ignored (the start)
//   large   one frame of 100 MB, then one one-second reply, Close ignored
//   deaf    one one-second reply a second, as a relay in real time sends them, Close ignored
//   silent  accepts the socket's connection and never says a word (no handshake answer)
//   normal  a well-behaved relay: one one-second reply, and a Close answered with a Close
// GET /stats answers with the session requests and, per connection, what was sent, how many text
// frames came up, and when (ms since the epoch) the Close was seen and the connection ended; each event is also a line on stdout.
import crypto from 'node:crypto';
import http from 'node:http';
import { fileURLToPath } from 'node:url';

const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// An unmasked binary frame (server to client), FIN set.
export function binaryFrame(payload) {
  let header;
  if (payload.length < 126) header = Buffer.from([0x82, payload.length]);
  else if (payload.length < 65536) {
    header = Buffer.alloc(4);
    header[0] = 0x82;
    header[1] = 126;
    header.writeUInt16BE(payload.length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x82;
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  return Buffer.concat([header, payload]);
}

// The opcodes of the complete frames at the front of `buffer` (client frames are masked), and what
// is left of it.
function readFrames(buffer) {
  const opcodes = [];
  for (;;) {
    if (buffer.length < 2) break;
    let length = buffer[1] & 0x7f;
    let at = 2;
    if (length === 126) {
      if (buffer.length < 4) break;
      length = buffer.readUInt16BE(2);
      at = 4;
    } else if (length === 127) {
      if (buffer.length < 10) break;
      length = Number(buffer.readBigUInt64BE(2));
      at = 10;
    }
    if (buffer[1] & 0x80) at += 4;
    if (buffer.length < at + length) break;
    opcodes.push(buffer[0] & 0x0f);
    buffer = buffer.subarray(at + length);
  }
  return { opcodes, rest: buffer };
}

export class HostileRelay {
  constructor() {
    // Called with each connection: { socket, send(buffer) -> Promise, closeSeen, sentAfterClose }.
    this.onConnection = () => {};
    // Whether to answer an upgrade at all (a relay that says nothing holds the connection mute),
    // whether to answer a Close with a Close and end, and a hook that may answer a request first.
    this.handshake = () => true;
    this.answersClose = () => false;
    this.onRequest = () => false;
    this.connections = [];
    this.server = http.createServer((req, res) => {
      res.setHeader('Access-Control-Allow-Origin', '*');
      if (this.onRequest(req, res)) return undefined;
      if (req.url === '/stats') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(this.stats()));
      }
      if (req.method === 'OPTIONS') {
        res.writeHead(204, { 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Allow-Headers': 'Authorization' });
        return res.end();
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify({ token: 'hostile' }));
    });
    this.server.on('upgrade', (req, socket) => {
      socket.on('error', () => {});
      const connection = {
        socket,
        closeSeen: false,
        sentAfterClose: 0,
        sent: 0,
        bytes: 0,
        uplink: 0,
        ended: false,
        openedAt: Date.now(),
        closeSeenAt: null,
        endedAt: null,
        onEvent: () => {},
      };
      const ends = (what) => {
        if (connection.ended) return;
        connection.ended = true;
        connection.endedAt = Date.now();
        connection.onEvent(what);
      };
      let pending = Buffer.alloc(0);
      socket.on('data', (chunk) => {
        const { opcodes, rest } = readFrames(Buffer.concat([pending, chunk]));
        pending = rest;
        connection.uplink += opcodes.filter((opcode) => opcode === 0x1).length;
        if (opcodes.includes(0x8) && !connection.closeSeen) {
          connection.closeSeen = true;
          connection.closeSeenAt = Date.now();
          connection.onEvent('saw the Close frame');
          if (this.answersClose()) socket.end(Buffer.from([0x88, 0]));
        }
      });
      socket.on('end', () => ends('saw the connection end (FIN)'));
      socket.on('close', () => ends('saw the connection closed'));
      // Resolves once the frame is handed to the kernel, so a flood never piles up in this process.
      connection.send = (frame) =>
        new Promise((resolve) => {
          if (connection.ended || socket.writableEnded) return resolve(false);
          connection.sent += 1;
          connection.bytes += frame.length;
          if (connection.closeSeen) connection.sentAfterClose += 1;
          if (socket.write(frame)) resolve(true);
          else socket.once('drain', () => resolve(true));
        });
      this.connections.push(connection);
      if (this.handshake(req)) {
        const accept = crypto.createHash('sha1').update(`${req.headers['sec-websocket-key']}${WS_GUID}`).digest('base64');
        socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
      }
      this.onConnection(connection);
    });
  }

  stats() {
    return this.connections.map(({ mode, sent, bytes, uplink, closeSeen, sentAfterClose, ended, openedAt, closeSeenAt, endedAt }) => ({
      mode, sent, bytes, uplink, closeSeen, sentAfterClose, ended, openedAt, closeSeenAt, endedAt,
    }));
  }

  listen(port = 0) {
    return new Promise((resolve) => this.server.listen(port, '127.0.0.1', () => resolve((this.url = `http://127.0.0.1:${this.server.address().port}`))));
  }

  close() {
    for (const { socket } of this.connections) socket.destroy();
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(resolve));
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const relay = new HostileRelay();
  const second = binaryFrame(Buffer.alloc(16000 * 2, 0x10));
  const log = (text) => console.log(`${new Date().toISOString()} ${text}`);
  let mode = 'flood';
  let sessions = 0;
  const plays = {
    async flood(connection) {
      while (!connection.ended) await connection.send(second);
    },
    async large(connection) {
      await connection.send(binaryFrame(Buffer.alloc(100e6, 0x10)));
      await connection.send(second);
    },
    async deaf(connection) {
      while (!connection.ended) {
        await connection.send(second);
        await new Promise((resolve) => setTimeout(resolve, 1000));
      }
    },
    async silent() {},
    async normal(connection) {
      await connection.send(second);
    },
  };
  relay.handshake = (req) => mode !== 'silent';
  relay.answersClose = () => mode === 'normal';
  relay.onRequest = (req, res) => {
    if (req.method === 'POST' && req.url.startsWith('/mode/')) {
      mode = req.url.slice('/mode/'.length);
      log(`mode ${mode}`);
      res.writeHead(204);
      res.end();
      return true;
    }
    if (req.url === '/stats') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ sessions, connections: relay.stats() }));
      return true;
    }
    if (req.url.endsWith('/inworld/session') && req.method === 'POST') {
      sessions += 1;
      log(`session request ${sessions}`);
    }
    return false;
  };
  relay.onConnection = (connection) => {
    const id = relay.connections.length;
    connection.mode = mode;
    log(`connection ${id} (${mode}) opened`);
    connection.onEvent = (what) => log(`connection ${id} (${connection.mode}) ${what} after ${(connection.bytes / 1e6).toFixed(1)} MB sent`);
    plays[mode](connection).catch(() => {});
  };
  relay.listen(Number(process.argv[2])).then((url) => log(`hostile relay on ${url}`));
}
