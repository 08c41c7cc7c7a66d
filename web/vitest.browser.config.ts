import { defineConfig } from "vitest/config";

// The page as a whole, built into dist/, served from http://localhost and
// driven in Debian's Chromium. One file at a time: each starts a browser.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    pool: "forks",
    maxWorkers: 1,
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
