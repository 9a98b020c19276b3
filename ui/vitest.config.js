import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// The unit tests of the web modules live with the other tests; they run from here so that they
// use this project's packages.
export default defineConfig({
  server: { fs: { allow: [resolve(import.meta.dirname, '..')] } },
  test: {
    dir: resolve(import.meta.dirname, '../tests/ui/unit'),
    include: ['**/*.test.js'],
    environment: 'happy-dom',
    globals: true,
    testTimeout: 10000,
  },
});
