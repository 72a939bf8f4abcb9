// How every page of ours is built. The native shell serves a page from a
// custom scheme, so every asset URL must be relative; it answers 404 for
// source maps, so none are written. The assets are embedded into the program,
// so their names carry no hash and the build's outputs are known in advance.
// The plugins (React, Tailwind) each config adds itself: a config loaded as
// CommonJS, as the benchmark's is, cannot take them through this module.
import type { UserConfig } from "vite";

export const embeddedPageConfig: UserConfig = {
  base: "./",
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
};

// The Vitest settings of a page's own suite.
export const pageTestConfig = {
  environment: "jsdom",
  globals: true,
  setupFiles: ["./src/test/setup.ts"],
  css: false,
  // The suite runs beside the native test programs; clicks through whole views get slow then.
  testTimeout: 20000,
};
