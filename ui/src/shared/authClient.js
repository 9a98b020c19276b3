// The one sign-in client of this page. Its defaults matter: the session persists in local storage
// under a key derived from the endpoint, so both windows of the app origin share it, and tokens
// refresh on their own.
//
// The pages use only the sign-in part of the Supabase client, so they make that part alone, with
// what `createClient` gives it: the endpoint's "auth/v1", the publishable key in both headers and
// the storage key "sb-<first label of the host>-auth-token". The database, storage, functions and
// realtime clients `createClient` would also make stay out of the script both pages load and
// compile at start (about half of it).
import { AuthClient } from '@supabase/supabase-js';
import { AUTH_URL, AUTH_PUBLISHABLE_KEY } from './buildConstants.js';

const base = new URL(AUTH_URL.endsWith('/') ? AUTH_URL : `${AUTH_URL}/`);

export const authClient = {
  auth: new AuthClient({
    url: new URL('auth/v1', base).href,
    headers: { Authorization: `Bearer ${AUTH_PUBLISHABLE_KEY}`, apikey: AUTH_PUBLISHABLE_KEY },
    storageKey: `sb-${base.hostname.split('.')[0]}-auth-token`,
  }),
};
