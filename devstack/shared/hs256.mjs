// HS256 signatures of the sign-in stand-in's access tokens, made and checked alike by both
// stand-ins.
import crypto from 'node:crypto';

export const hs256 = (secret, signingInput) => crypto.createHmac('sha256', secret).update(signingInput).digest('base64url');

// Whether `signature` is the one `secret` gives `signingInput`. The text is compared with the one
// unpadded base64url form the signer writes, not decoded first: a lenient decoder reads the same
// bytes out of a signature with padding or other characters added, or with its last character's
// unused bits changed, and each such copy would pass for the token.
export function signatureMatches(secret, signingInput, signature) {
  const expected = Buffer.from(hs256(secret, signingInput));
  const given = Buffer.from(String(signature));
  return given.length === expected.length && crypto.timingSafeEqual(given, expected);
}
