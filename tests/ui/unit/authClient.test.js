// The sign-in client of the pages: where it signs in and where it keeps the session. The storage
// key is what every earlier build stored the session under, so a changed key would sign every
// user out.
const STORAGE_KEY = 'sb-127-auth-token';

const storedSession = () => ({
  access_token: 'stored-access',
  refresh_token: 'stored-refresh',
  token_type: 'bearer',
  expires_in: 3600,
  expires_at: Math.floor(Date.now() / 1000) + 3600,
  user: { id: 'user-1', email: 'stored@example.com', aud: 'authenticated', app_metadata: {}, user_metadata: {} },
});

let authClient;
beforeAll(async () => {
  localStorage.setItem(STORAGE_KEY, JSON.stringify(storedSession()));
  ({ authClient } = await import('../../../ui/src/shared/authClient.js'));
});
afterEach(() => vi.restoreAllMocks());

test('the session stored under the endpoint-derived key is the session', async () => {
  const { data } = await authClient.auth.getSession();
  expect(data.session?.access_token).toBe('stored-access');
  expect(data.session?.user.id).toBe('user-1');
});

test('sign-in goes to the endpoint with the publishable key, and its session is stored under the key', async () => {
  const fetched = vi.spyOn(globalThis, 'fetch').mockImplementation(
    async () =>
      new Response(JSON.stringify({ ...storedSession(), access_token: 'new-access', refresh_token: 'new-refresh' }), {
        status: 200,
        headers: { 'Content-Type': 'application/json' },
      }),
  );
  const { error } = await authClient.auth.signInWithPassword({ email: 'a@example.com', password: 'secret-pass' });
  expect(error).toBeNull();
  const [url, init] = fetched.mock.calls[0];
  expect(url).toBe('http://127.0.0.1:54321/auth/v1/token?grant_type=password');
  const headers = new Headers(init.headers);
  expect(headers.get('apikey')).toBe('devstack-publishable-key');
  expect(headers.get('authorization')).toBe('Bearer devstack-publishable-key');
  expect(JSON.parse(localStorage.getItem(STORAGE_KEY)).access_token).toBe('new-access');
});
