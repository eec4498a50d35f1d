// Unit tests of the pure page modules, kept in tests/web beside the other test folders.
import { defineConfig } from "vitest/config";

export default defineConfig({
  // The tests live outside web/; keep vite's cache inside web/node_modules all the same.
  cacheDir: "node_modules/.vite",
  server: { fs: { allow: [".."] } },
  test: {
    dir: "../tests/web",
    include: ["**/*.test.ts"],
  },
});
