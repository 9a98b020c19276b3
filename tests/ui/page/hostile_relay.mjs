// A relay that misbehaves on purpose, for the HUD page's link: it answers the session request, opens
// the socket with a hand-made handshake, and then sends what the test asks for (a flood of reply
// frames, or one frame of any size) without ever answering a Close frame. It reads what the page
// sends only to notice that Close.
//
// Run on its own (node hostile_relay.mjs PORT) it floods every connection with one-second replies
// until 400 frames after the page's Close, and answers GET /stats with what it sent.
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
    this.connections = [];
    this.server = http.createServer((req, res) => {
      res.setHeader('Access-Control-Allow-Origin', '*');
      if (req.url === '/stats') {
        const stats = this.connections.map(({ sent, closeSeen, sentAfterClose, ended }) => ({ sent, closeSeen, sentAfterClose, ended }));
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(stats));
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
      const accept = crypto.createHash('sha1').update(`${req.headers['sec-websocket-key']}${WS_GUID}`).digest('base64');
      socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
      const connection = { socket, closeSeen: false, sentAfterClose: 0, sent: 0, ended: false };
      let pending = Buffer.alloc(0);
      socket.on('data', (chunk) => {
        const { opcodes, rest } = readFrames(Buffer.concat([pending, chunk]));
        pending = rest;
        if (opcodes.includes(0x8)) connection.closeSeen = true;
      });
      socket.on('close', () => (connection.ended = true));
      // Resolves once the frame is handed to the kernel, so a flood never piles up in this process.
      connection.send = (frame) =>
        new Promise((resolve) => {
          if (connection.ended) return resolve(false);
          connection.sent += 1;
          if (connection.closeSeen) connection.sentAfterClose += 1;
          if (socket.write(frame)) resolve(true);
          else socket.once('drain', () => resolve(true));
        });
      this.connections.push(connection);
      this.onConnection(connection);
    });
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
  relay.onConnection = async (connection) => {
    while (!connection.ended && connection.sentAfterClose < 400) {
      await connection.send(second);
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
  };
  relay.listen(Number(process.argv[2])).then((url) => console.log(`hostile relay on ${url}`));
}
