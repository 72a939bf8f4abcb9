/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The native shell serves the page from a custom scheme, so every asset URL
// must be relative; it answers 404 for source maps, so none are written. The
// assets are embedded into the program, so their names carry no hash and the
// build's outputs are known in advance.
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
    // The suite runs beside the native test programs; clicks through whole views get slow then.
    testTimeout: 20000,
  },
});
