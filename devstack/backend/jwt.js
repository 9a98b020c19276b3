// Checks the access tokens that devstack/auth issues: HS256 JWTs signed with AUTH_JWT_SECRET,
// which both stand-ins get from the same environment. Without a secret no token is accepted.
import { signatureMatches } from '../shared/hs256.mjs';

const SECRET = process.env.AUTH_JWT_SECRET || '';

// Returns the claims of a well-signed, unexpired token, or null.
export function verifyJwt(token) {
  if (!SECRET) return null;
  const parts = String(token).split('.');
  if (parts.length !== 3) return null;
  if (!signatureMatches(SECRET, `${parts[0]}.${parts[1]}`, parts[2])) return null;
  let header;
  let claims;
  try {
    header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return null;
  }
  if (header?.alg !== 'HS256' || !claims || typeof claims !== 'object') return null;
  if (typeof claims.exp !== 'number' || claims.exp <= Date.now() / 1000) return null;
  if (typeof claims.sub !== 'string' || claims.sub === '') return null;
  return claims;
}

// The claims of the request's "Authorization: Bearer <token>" header, or null.
export function bearerClaims(req) {
  const match = /^Bearer ([^\s]+)$/.exec(req.headers.authorization || '');
  return match ? verifyJwt(match[1]) : null;
}
