import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

const lib = (path: string) => fileURLToPath(new URL(`./node_modules/${path}`, import.meta.url));

// The same module builds as the page's: the graphemes addon's CommonJS build
// cannot decode its tables under Node.js, its ES build can.
export default defineConfig({
  resolve: {
    alias: [
      { find: /^@xterm\/headless$/, replacement: lib("@xterm/headless/lib-headless/xterm-headless.mjs") },
      {
        find: /^@xterm\/addon-unicode-graphemes$/,
        replacement: lib("@xterm/addon-unicode-graphemes/lib/addon-unicode-graphemes.mjs"),
      },
    ],
  },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    setupFiles: ["tests/unit/setup.ts"],
    environment: "node",
    pool: "forks",
    maxWorkers: 2,
    testTimeout: 20000,
  },
});
