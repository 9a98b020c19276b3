// Hands the sign-in state to the native side. The order of these calls is what the native side
// relies on: it learns that a user is signed in before it gets the user's id and token.
import { ipc, authClient } from '../shared/index.js';

export const setAuthenticated = (authenticated) => ipc.invokeCommand('set_authenticated', { authenticated });
export const setSessionSecret = (secret) => ipc.invokeCommand('set_session_secret', { secret });
export const setAccessToken = (token) => ipc.invokeCommand('set_access_token', { token });

export async function currentSession() {
  const { data } = await authClient.auth.getSession();
  return data?.session ?? null;
}

// Subscribed to every change of the sign-in session, this window's and the other window's, so a
// refreshed token always reaches the native side.
export async function forwardAccessToken(_event, session) {
  try {
    await setAccessToken(session?.access_token ?? '');
  } catch (error) {
    console.error(error);
  }
}

export const reloadPage = () => window.location.reload();

async function finishAuthLink() {
  const session = await currentSession();
  if (session) await setSessionSecret(session.user.id);
  await setAuthenticated(true);
  reloadPage();
}

const SCHEME_PREFIX = /^[a-z][a-z0-9+.-]*:\/\//i;

function parseLink(text) {
  if (typeof text !== 'string') return null;
  try {
    return new URL(text.replace(SCHEME_PREFIX, 'http://x/'));
  } catch {
    return null;
  }
}

function fragmentParams(text) {
  const start = text.indexOf('#');
  if (start < 0) return new URLSearchParams();
  const end = text.indexOf('#', start + 1);
  return new URLSearchParams(text.slice(start + 1, end < 0 ? undefined : end));
}

// Auth links come back as deep links of any scheme: a token hash in the query, or the tokens of
// the implicit grant in the fragment. A link that fails shows nothing; the page stays as it was.
export async function handleAuthDeepLinks(links) {
  for (const text of Array.isArray(links) ? links : []) {
    const url = parseLink(text);
    if (!url) continue;
    try {
      const token = url.searchParams.get('token');
      const type = url.searchParams.get('type');
      if (token && type) {
        const { error } = await authClient.auth.verifyOtp({ token_hash: token, type });
        if (!error) await finishAuthLink();
        continue;
      }
      const fragment = fragmentParams(text);
      const accessToken = fragment.get('access_token');
      const refreshToken = fragment.get('refresh_token');
      if (accessToken && refreshToken) {
        const { error } = await authClient.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
        if (!error) await finishAuthLink();
      }
    } catch (error) {
      console.error(error);
    }
  }
}

export function listenDeepLinks(handler) {
  return ipc.listenEvent('deep-link://new-url', (event) => handler(event?.payload));
}
