// Seeded random terminal text through the link finders and the texts the
// dialogs read from the host: nothing throws, every span lies inside the text,
// spans come sorted without overlapping, and what a span names is what the
// text holds there (or the path a file: URL decodes to).

import { describe, expect, it } from "vitest";
import { findPaths, findUrls, resolvePath } from "../../src/links/detect";
import { pairingLink } from "../../src/pairing/pairing-link";
import { changelogItems, parseRelayAddresses } from "../../src/settings/settings-model";

function rng(seed: number) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

const PIECES = [
  "/",
  "\\",
  ".",
  "~",
  ":",
  "42",
  "a",
  "b",
  "src",
  "main.cpp",
  "http://",
  "https://",
  "file:",
  "file:///",
  "//",
  "C:",
  " ",
  "  ",
  "\t",
  "(",
  ")",
  "[",
  "]",
  "{",
  "}",
  '"',
  "'",
  "`",
  "<",
  ">",
  "|",
  "=",
  ",",
  ";",
  "!",
  "?",
  "#",
  "%",
  "%2",
  "%20",
  "é",
  "😀",
  "-",
  "$",
  "&",
  "\u0000",
  "x.y",
  "2024",
  "localhost",
  "@",
  "\r",
  "\n",
];

function text(r: () => number, n: number): string {
  let out = "";
  for (let i = 0; i < n; i++) out += PIECES[Math.floor(r() * PIECES.length)];
  return out;
}

describe("link finders on random text", () => {
  it("keep their spans inside the text, sorted and apart", () => {
    for (let seed = 1; seed <= 3000; seed++) {
      const r = rng(seed);
      const t = text(r, 1 + Math.floor(r() * 40));
      try {
        for (const spans of [findUrls(t), findPaths(t)]) {
          let end = 0;
          for (const s of spans) {
            expect(s.start).toBeGreaterThanOrEqual(end);
            expect(s.end).toBeGreaterThan(s.start);
            expect(s.end).toBeLessThanOrEqual(t.length);
            expect(s.text.length).toBeGreaterThan(0);
            end = s.end;
          }
        }
        for (const u of findUrls(t)) expect(t.slice(u.start, u.end)).toBe(u.text);
        for (const p of findPaths(t)) {
          const raw = t.slice(p.start, p.end);
          if (!raw.toLowerCase().startsWith("file:")) expect(raw).toBe(p.text);
          expect(typeof resolvePath("/w", p.text)).toBe("string");
        }
      } catch (error) {
        throw new Error(`seed ${seed}: ${JSON.stringify(t)}: ${String(error)}`);
      }
    }
  });
});

describe("host texts on random input", () => {
  it("the pairing link, relay addresses and changelog notes never throw", () => {
    for (let seed = 1; seed <= 1000; seed++) {
      const r = rng(seed);
      const t = () => text(r, Math.floor(r() * 12));
      const link = pairingLink({
        hostId: t(),
        endpoint: t(),
        localEndpoint: r() < 0.5 ? t() : null,
        pairingToken: t(),
        hostKey: t(),
        overlay:
          r() < 0.5
            ? { endpointId: t(), relays: { mode: r() < 0.5 ? "custom" : "public", urls: [t()], token: t() } }
            : null,
      });
      expect(link.startsWith("quorvane://pair/")).toBe(true);
      expect(/\s/.test(link)).toBe(false);
      const relays = parseRelayAddresses(t());
      for (const u of relays.urls) expect(u.startsWith("https://")).toBe(true);
      changelogItems(t());
    }
  });
});
