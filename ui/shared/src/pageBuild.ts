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

// How long a page test, its hooks and each of its waits (waitFor, findBy) may
// take. The suites run beside the native test programs, where a loaded
// machine makes clicks through whole views slow; the waits end as soon as
// what they wait for comes.
export const pageTestWait = 60_000;

// The Vitest settings of a page's own suite.
export const pageTestConfig = {
  environment: "jsdom",
  globals: true,
  setupFiles: ["./src/test/setup.ts"],
  css: false,
  testTimeout: pageTestWait,
  hookTimeout: pageTestWait,
};
