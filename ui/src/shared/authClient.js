// The one sign-in client of this page. Its defaults matter: the session persists in local storage
// under a key derived from the endpoint, so both windows of the app origin share it, and tokens
// refresh on their own.
import { createClient } from '@supabase/supabase-js';
import { AUTH_URL, AUTH_PUBLISHABLE_KEY } from './buildConstants.js';

export const authClient = createClient(AUTH_URL, AUTH_PUBLISHABLE_KEY);
