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
