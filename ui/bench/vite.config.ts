// The benchmark page: the host page's frame with a bridge of its own that
// feeds comment rows. Built apart from the host page, so nothing of it is in
// the program.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { embeddedPageConfig } from "../shared/src/pageBuild";

export default defineConfig({
  ...embeddedPageConfig,
  plugins: [react(), tailwindcss()],
  root: decodeURIComponent(new URL("./page", import.meta.url).pathname),
  // The profiling build of React, so the page reports how long its commits take.
  resolve: { alias: [{ find: /^react-dom\/client$/, replacement: "react-dom/profiling" }] },
});
