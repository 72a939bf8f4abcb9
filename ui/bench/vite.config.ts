// The benchmark page: the host page's frame with a bridge of its own that
// feeds comment rows. Built apart from the host page, so nothing of it is in
// the program.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  root: decodeURIComponent(new URL("./page", import.meta.url).pathname),
  base: "./",
  plugins: [react(), tailwindcss()],
  // The profiling build of React, so the page reports how long its commits take.
  resolve: { alias: [{ find: /^react-dom\/client$/, replacement: "react-dom/profiling" }] },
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
});
