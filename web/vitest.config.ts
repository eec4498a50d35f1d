// Unit tests of the pure page modules, kept in tests/web beside the other test folders.
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  // The tests live outside web/; keep vite's cache inside web/node_modules all the same.
  cacheDir: "node_modules/.vite",
  server: { fs: { allow: [".."] } },
  resolve: {
    // The tests live outside web/, so point the editor packages at web's node_modules.
    // The ProseMirror parts are taken from the same build the editor kit loads, so the run holds
    // one copy of each: decorations made by two copies do not mix.
    alias: [
      { find: /^@tiptap\/pm\/(.*)$/, replacement: fileURLToPath(new URL("./node_modules/@tiptap/pm/dist/", import.meta.url)) + "$1/index.cjs" },
      { find: /^@tiptap\/(.*)$/, replacement: fileURLToPath(new URL("./node_modules/@tiptap/", import.meta.url)) + "$1" },
    ],
  },
  test: {
    dir: "../tests/web",
    include: ["**/*.test.ts"],
    // Worker threads start faster than forks. One worker more than the cores this run may
    // use (a pinned run sees two): vitest's default of one less leaves a two-core machine
    // with a single worker while files wait on their imports.
    pool: "threads",
    maxWorkers: availableParallelism() + 1,
  },
});
