import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// The headless package names a module build it does not ship; its ES build is
// in lib-headless/.
const headless = fileURLToPath(
  new URL("./node_modules/@xterm/headless/lib-headless/xterm-headless.mjs", import.meta.url),
);

// The application serves the built page from its own scheme, so every asset is
// named relative to the document and nothing is fetched from anywhere else.
export default defineConfig({
  base: "./",
  plugins: [react()],
  resolve: { alias: [{ find: /^@xterm\/headless$/, replacement: headless }] },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    target: "es2022",
  },
  worker: {
    format: "es",
    rollupOptions: { output: { entryFileNames: "assets/[name]-[hash].js" } },
  },
});
