// Browser tests: the built pages in headless Chromium. One file at a time, so at most
// one browser runs.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  cacheDir: "node_modules/.vite",
  server: { fs: { allow: [".."] } },
  resolve: {
    // The tests live outside web/, so point their one package at web's node_modules.
    alias: { "playwright-core": fileURLToPath(new URL("./node_modules/playwright-core", import.meta.url)) },
  },
  test: {
    dir: "../tests/e2e/pages",
    include: ["**/*.test.ts"],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
