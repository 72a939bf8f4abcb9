/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { embeddedPageConfig, pageTestConfig } from "../shared/src/pageBuild";

export default defineConfig({ ...embeddedPageConfig, plugins: [react(), tailwindcss()], test: pageTestConfig });
