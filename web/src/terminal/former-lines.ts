// The lines a reset lets go of, written over again by the flood after it.
// Behind a flood the page attaches again every few seconds, each time from a
// reset: the terminal's new buffer fills its scrollback with new lines while
// the old buffer's (75 MB for 50,000 lines of 125 columns) wait for the
// collector, and the web process's memory swung hundreds of megabytes higher
// for it. When what follows the reset is plain lines enough to push the
// whole scrollback out, the new buffer's scrollback is topped up with the old
// lines first: the terminal then writes over them as it does over its oldest
// lines once its scrollback is full, and they leave no trace (`scrollPast`
// says why).

import type { TermLike } from "./term-like";

interface LineList {
  readonly length: number;
  readonly maxLength: number;
  get(index: number): unknown;
  splice(start: number, deleteCount: number, ...items: unknown[]): void;
}

interface InnerBuffer {
  lines: LineList;
  ybase: number;
  ydisp: number;
}

interface InnerCore {
  _bufferService?: {
    isUserScrolling?: boolean;
    buffers?: { normal?: InnerBuffer; active?: InnerBuffer };
  };
}

/** The normal screen's lines as a reset found them. */
export interface FormerLines {
  readonly list: LineList;
}

// Reaches into the terminal's own buffers: the public interface neither
// keeps lines nor inserts them.
function buffers(term: TermLike) {
  return (term as unknown as { _core?: InnerCore })._core?._bufferService;
}

/** The normal screen's lines, taken just before a reset; null when there are too few to matter. */
export function formerLines(term: TermLike): FormerLines | null {
  const list = buffers(term)?.buffers?.normal?.lines;
  if (!list || typeof list.splice !== "function" || list.length <= term.rows) return null;
  return { list };
}

// Lines inserted by one call: the list takes them as arguments.
const BATCH = 4096;

/**
 * Tops the normal screen's scrollback up to its limit with `former`'s lines,
 * above everything it holds. Only for a terminal about to parse plain lines
 * enough to push its whole scrollback out, on a normal screen whose whole
 * screen is the scroll region; not while the user reads the scrollback, whose
 * view would stand still on a full one. Answers how many lines went in.
 */
export function refillScrollback(term: TermLike, former: FormerLines): number {
  const service = buffers(term);
  const normal = service?.buffers?.normal;
  if (!service || !normal || service.buffers?.active !== normal || service.isUserScrolling) return 0;
  if (normal.ydisp !== normal.ybase || normal.lines.maxLength !== former.list.maxLength) return 0;
  const count = Math.min(normal.lines.maxLength - normal.lines.length, former.list.length);
  for (let done = 0; done < count;) {
    const batch: unknown[] = [];
    for (let i = done; i < Math.min(count, done + BATCH); i++) batch.push(former.list.get(i));
    normal.lines.splice(done, 0, ...batch);
    done += batch.length;
  }
  normal.ybase += count;
  normal.ydisp += count;
  return count;
}
