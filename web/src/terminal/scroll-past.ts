// Lines that would only scroll past the scrollback. Behind a flood of plain
// lines (`yes`, a log followed), most of what is queued would be parsed only
// to fall off the top of the scrollback a moment later: the terminal's cost is
// per line, and a page that parses every line of a flood falls further behind
// the longer it runs. Plain text followed by enough plain lines leaves no trace
// once those lines have scrolled it away, so the front of it need not be
// parsed at all: the screen, the scrollback and the cursor come out the same.

import { HOLD, RELEASE } from "./replay";
import type { TermLike } from "./term-like";

/**
 * Text that changes nothing but cells and the cursor's place on its line:
 * printable characters, CR, LF and HT. C1 controls (U+0080 to U+009F), DEL,
 * ESC and the other C0 controls (BEL rings, BS can wrap backwards, SO and SI
 * change the character set) are not plain.
 */
function plain(code: number): boolean {
  return (code >= 0x20 && code < 0x7f) || code >= 0xa0 || code === 0x0a || code === 0x0d || code === 0x09;
}

/** Whether every character of `text` is plain. */
export function plainText(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (!plain(text.charCodeAt(i))) return false;
  return true;
}

/** A write that only holds or lets go the drawing, which a cut may pass over and write again after it. */
export function syncOnly(text: string): boolean {
  return text === HOLD || text === RELEASE;
}

/** What of the writes queued next need not be parsed. */
export interface ScrollPast {
  /** Writes passed over whole, from the front. */
  writes: number;
  /** Characters passed over at the front of the write after them. */
  chars: number;
  /** The last hold or release passed over, to write before what is kept; null when none. */
  sync: string | null;
}

/** Why nothing can be passed over: the characters read that need not be read again. */
export interface NothingToPass {
  read: number;
  /** The line feeds of the plain front. */
  feeds: number;
}

/**
 * Reads `texts`, the writes queued next, from the cursor at the start of a
 * line. Their plain front can be passed over up to the start of a line after
 * CR LF (so the cursor is at the start of a line either way) that is followed
 * by at least `keepLines` line feeds of plain text: with the scroll region the
 * whole screen and `keepLines` at least the scrollback plus two screens, those
 * lines alone push everything before them out of the scrollback, wherever the
 * cursor stood (and so do they whatever the scrollback held, full or not).
 * Answers what to pass over when it is at least `least` characters, else how
 * much was read and how many line feeds the plain front holds.
 */
export function scrollPast(texts: readonly string[], keepLines: number, least: number): ScrollPast | NothingToPass {
  // First reading: the plain front's line feeds.
  let feeds = 0;
  let read = 0;
  let stopped = false;
  for (const text of texts) {
    if (syncOnly(text)) {
      read += text.length;
      continue;
    }
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (!plain(code)) {
        read += i + 1;
        stopped = true;
        break;
      }
      if (code === 0x0a) feeds++;
    }
    if (stopped) break;
    read += text.length;
  }
  const cutFeeds = feeds - keepLines;
  if (cutFeeds <= 0) return { read, feeds };
  // Second reading: the last CR LF at or before the line feed numbered `cutFeeds`.
  let seen = 0;
  let previous = -1;
  let best: { writes: number; chars: number; total: number } | null = null;
  let total = 0;
  let sync: string | null = null;
  let bestSync: string | null = null;
  outer: for (let w = 0; w < texts.length; w++) {
    const text = texts[w];
    if (syncOnly(text)) {
      sync = text;
      total += text.length;
      continue;
    }
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (code === 0x0a) {
        seen++;
        if (previous === 0x0d) {
          best =
            i + 1 === text.length
              ? { writes: w + 1, chars: 0, total: total + i + 1 }
              : { writes: w, chars: i + 1, total: total + i + 1 };
          bestSync = sync;
        }
        if (seen === cutFeeds) break outer;
      }
      previous = code;
    }
    total += text.length;
  }
  if (!best || best.total < least) return { read, feeds };
  return { writes: best.writes, chars: best.chars, sync: bestSync };
}

/**
 * Whether the scroll region is the whole screen, where `scrollPast` may be
 * used. Reads the terminal's own buffer, as the public interface does not
 * show the region; without it, nothing is passed over.
 */
export function fullScrollRegion(term: TermLike): boolean {
  const buffer = (term as unknown as { _core?: { buffer?: { scrollTop?: number; scrollBottom?: number } } })._core
    ?.buffer;
  return buffer?.scrollTop === 0 && buffer.scrollBottom === term.rows - 1;
}
