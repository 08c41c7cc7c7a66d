import { defineConfig } from "vitest/config";

// The page's benchmarks: the built page in Chromium, each measure against a
// baseline taken in the same run.
export default defineConfig({
  test: {
    include: ["bench/**/*.bench.test.ts"],
    environment: "node",
    pool: "forks",
    maxWorkers: 1,
    fileParallelism: false,
    testTimeout: 300000,
    hookTimeout: 60000,
  },
});
