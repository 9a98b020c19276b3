// A local stand-in for the hosted backend API, on loopback.
//
//   PORT, HOST            where to listen (4000, 127.0.0.1)
//   BACKEND_LOG           a file that gets one JSON line per request (method, path, headers with the
//                         Authorization value redacted, body size)
//   AUTH_JWT_SECRET       the signing secret of devstack/auth's access tokens (routes that need a
//                         signed-in user refuse every token without it)
//   BACKEND_REPLY_*       the relay's reply tone (realtime.js)
//
// Each route module exports `routes`: { method, path, limit (bytes of body), handle(req, res, body) }.
import http from 'node:http';
import { BodyTooLarge, logRequest, readBody, requestUrl, send } from './http_util.js';
import { attach as attachRealtime, routes as realtimeRoutes } from './realtime.js';
import { routes as transcribeRoutes } from './transcribe.js';
import { routes as historyRoutes } from './history.js';

const PORT = Number(process.env.PORT || 4000);
const HOST = process.env.HOST || '127.0.0.1';
const LOG = process.env.BACKEND_LOG || '';
const DEFAULT_LIMIT = 1024 * 1024;

const routes = [...transcribeRoutes, ...realtimeRoutes, ...historyRoutes];
// The pages call the backend from their own origin: answers made here, before or instead of a
// route's own, carry the header that lets them read the status.
const ANY_ORIGIN = { 'Access-Control-Allow-Origin': '*' };

const server = http.createServer(async (req, res) => {
  const path = requestUrl(req).pathname;
  const route = routes.find((r) => r.method === req.method && r.path === path);
  let body;
  try {
    body = await readBody(req, route?.limit ?? DEFAULT_LIMIT);
  } catch (error) {
    logRequest(LOG, req, -1);
    if (error instanceof BodyTooLarge) send(res, 413, { error: 'request body too large' }, { ...ANY_ORIGIN, Connection: 'close' });
    else res.destroy();
    return;
  }
  logRequest(LOG, req, body.length);
  if (!route) return send(res, 404, { error: 'not found' }, ANY_ORIGIN);
  try {
    await route.handle(req, res, body);
  } catch (error) {
    console.error(`backend stand-in: ${req.method} ${path}: ${error?.message || error}`);
    if (!res.headersSent) send(res, 500, { error: 'internal error' }, ANY_ORIGIN);
  }
});

attachRealtime(server, LOG);
server.listen(PORT, HOST, () => console.log(`backend stand-in on http://${HOST}:${PORT}`));
