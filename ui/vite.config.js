import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// Two pages, one script each, one shared chunk ("supabase": the shared modules and the sign-in
// client), one style sheet and the logo. The output is embedded into the executable.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        hud: resolve(import.meta.dirname, 'hud.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) =>
          /\.css$/.test(info.names?.[0] ?? '') ? 'assets/supabase-[hash][extname]' : 'assets/[name]-[hash][extname]',
        manualChunks(id) {
          if (id.includes('/node_modules/') || id.includes('/src/shared/')) return 'supabase';
          return undefined;
        },
      },
    },
  },
});
