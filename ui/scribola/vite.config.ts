/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Served by the recorder's window shell from its compiled-in assets, like the
// host page: relative asset URLs, no source maps, names without hashes.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    sourcemap: false,
    emptyOutDir: true,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    // The suite runs beside the native builds; clicks through whole views get slow then.
    testTimeout: 20000,
  },
});
