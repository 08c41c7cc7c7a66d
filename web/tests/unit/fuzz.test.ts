// Seeded random inputs for the decoders of outside bytes: whatever arrives,
// nothing throws, nothing is written twice or lost, and answers keep their
// bounds. A failing seed is printed so the case can be replayed.

import { describe, expect, it } from "vitest";
import { EscapeStateTracker } from "../../src/terminal/escape-tracker";
import { classifyInput, osc52Text, OSC52_MAX_BYTES } from "../../src/terminal/input";
import { OutputMergeQueue } from "../../src/terminal/merge-queue";
import { splitPieces } from "../../src/terminal/replay";
import { utf8Length } from "../../src/terminal/utf8";

function rng(seed: number) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

const ALPHABET = [
  "a",
  "é",
  "€",
  "😀",
  "\x1b",
  "[",
  "]",
  "\\",
  "\x07",
  "\x18",
  "\x9c",
  "\x9b",
  "\x90",
  ";",
  "?",
  "2",
  "0",
  "1",
  "~",
  "\r",
  "\n",
  "P",
  "=",
  "\ud800",
  "\udc00",
];

function randomText(next: () => number, max = 40): string {
  let out = "";
  const n = Math.floor(next() * max);
  for (let i = 0; i < n; i++) out += ALPHABET[Math.floor(next() * ALPHABET.length)];
  return out;
}

const SEEDS = Array.from({ length: 300 }, (_, i) => i + 1);

describe("fuzz", () => {
  it("the escape tracker takes any text, and the same text fed whole or in parts ends in the same state", () => {
    for (const seed of SEEDS) {
      const next = rng(seed);
      const text = randomText(next, 80);
      const whole = new EscapeStateTracker();
      whole.feed(text);
      const parts = new EscapeStateTracker();
      let at = 0;
      while (at < text.length) {
        const len = 1 + Math.floor(next() * 7);
        parts.feed(text.slice(at, at + len));
        at += len;
      }
      expect(parts.open, `seed ${seed}`).toBe(whole.open);
    }
  });

  it("OSC 52 payloads never throw and never give more than the limit", () => {
    for (const seed of SEEDS) {
      const next = rng(seed);
      const b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=;c?é \x00";
      let payload = "";
      const n = Math.floor(next() * 64);
      for (let i = 0; i < n; i++) payload += b64[Math.floor(next() * b64.length)];
      const text = osc52Text(payload);
      if (text !== null)
        expect(new TextEncoder().encode(text).length, `seed ${seed}`).toBeLessThanOrEqual(OSC52_MAX_BYTES * 3);
    }
  });

  it("text input never throws and a flagged paste never keeps the bracket markers", () => {
    for (const seed of SEEDS) {
      const next = rng(seed);
      const text = (next() < 0.3 ? "\x1b[200~" : "") + randomText(next) + (next() < 0.3 ? "\x1b[201~" : "");
      const out = classifyInput(text, next() < 0.8);
      if (out && out.paste && text.startsWith("\x1b[200~") && text.endsWith("\x1b[201~")) {
        expect(out.data, `seed ${seed}`).toBe(text.slice(6, -6));
      }
    }
  });

  it("pieces join back to the text and never split a surrogate pair", () => {
    for (const seed of SEEDS) {
      const next = rng(seed);
      const text = randomText(next, 200);
      const pieces = splitPieces(text, 1 + Math.floor(next() * 9));
      expect(pieces.join(""), `seed ${seed}`).toBe(text);
      for (let i = 0; i + 1 < pieces.length; i++) {
        const high = pieces[i].charCodeAt(pieces[i].length - 1);
        const low = pieces[i + 1].charCodeAt(0);
        const split = high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff && pieces[i].length > 1;
        expect(split, `seed ${seed}`).toBe(false);
      }
    }
  });

  it("the merge writes every byte of the stream once, whatever the replay covers and however chunks straddle the moment of attaching", () => {
    for (const seed of SEEDS) {
      const next = rng(seed);
      // A stream cut into chunks; the host's answer ends at a chunk boundary.
      const chunks: { data: string; offset: number }[] = [];
      let offset = 0;
      const count = 1 + Math.floor(next() * 20);
      for (let i = 0; i < count; i++) {
        const data = randomText(next, 12) || "x";
        chunks.push({ data, offset });
        offset += utf8Length(data);
      }
      const cut = Math.floor(next() * (count + 1));
      const answerEnd = cut < count ? chunks[cut].offset : offset;
      // Live chunks pushed from some point before the answer's end (duplicates of the replay).
      const firstLive = Math.floor(next() * (cut + 1));
      const beforeAnswer = Math.floor(next() * (count - firstLive + 1));
      const q = new OutputMergeQueue();
      q.restart();
      let written = chunks
        .slice(0, cut)
        .map((c) => c.data)
        .join(""); // the replay
      const live = chunks.slice(firstLive);
      for (const c of live.slice(0, beforeAnswer)) expect(q.receive(c)).toBe("queued");
      q.openSnapshot(answerEnd);
      let pending = live.slice(beforeAnswer);
      for (let c = q.nextQueued(); c; c = q.nextQueued()) {
        written += c.data;
        // Some output arrives during the drain.
        if (pending.length && next() < 0.5) q.receive(pending.shift()!);
      }
      for (const c of pending) if (q.receive(c) === "write") written += c.data;
      expect(written, `seed ${seed}`).toBe(chunks.map((c) => c.data).join(""));
      expect(q.appliedUpTo, `seed ${seed}`).toBe(offset);
    }
  });
});
