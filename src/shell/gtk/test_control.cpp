// Test-only control channel: filled in with the app shell.
