// The production build as the application embeds it: relative asset paths, a
// policy that allows only the page's own origin, nothing fetched from outside.

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const dist = fileURLToPath(new URL("../../dist", import.meta.url));
const index = readFileSync(join(dist, "index.html"), "utf8");
const assets = readdirSync(join(dist, "assets"));

describe("the built page", () => {
  it("names its script and stylesheet by relative paths, and holds only the root element", () => {
    expect(index).toMatch(/<script type="module" crossorigin src="\.\/assets\/index-[\w-]+\.js"><\/script>/);
    expect(index).toMatch(/<link rel="stylesheet" crossorigin href="\.\/assets\/index-[\w-]+\.css">/);
    expect(index).toContain('<html lang="en">');
    expect(index).toContain("<title>Quorvane</title>");
    expect(index).toContain('<meta name="theme-color" content="#121315" />');
    expect(index).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("allows only its own origin", () => {
    const policy = /http-equiv="Content-Security-Policy"\s+content="([^"]+)"/.exec(index)?.[1] ?? "";
    expect(policy).toContain("default-src 'self'");
    expect(policy).toContain("script-src 'self'");
    expect(policy).toContain("connect-src 'self'");
    expect(policy).toContain("worker-src 'self'");
    expect(policy).not.toMatch(/https?:|\*|'unsafe-eval'/);
  });

  it("ships the history worker and the fonts as assets of their own, fetching nothing from outside", () => {
    expect(assets.some((a) => /^history-worker-[\w-]+\.js$/.test(a))).toBe(true);
    expect(assets.filter((a) => /^inter-.*-opsz-normal-[\w-]+\.woff2$/.test(a)).length).toBe(7);
    for (const asset of assets.filter((a) => a.endsWith(".js") || a.endsWith(".css"))) {
      const text = readFileSync(join(dist, "assets", asset), "utf8");
      // Namespace names and the library's error link are text, not fetches.
      const urls = (text.match(/(?:url\(|import\(|from\s*)["']?https?:\/\/[^"')\s]+/g) ?? []).filter(Boolean);
      expect(urls, asset).toEqual([]);
    }
  });
});
