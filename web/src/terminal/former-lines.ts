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
//
// A catch-up that shows the screen first lets go of the lines at one reset
// and rebuilds the whole history at the next: the lines are kept from the one
// to the other and lent to the new buffer at once, whatever follows; the
// writes of the history write over them from the oldest on, and what they
// did not reach is taken out again once they are parsed. The old lines and
// the new are then never alive at once, which they were for as long as the
// collector took to find the old ones.

import type { TermLike } from "./term-like";

interface LineList {
  readonly length: number;
  readonly maxLength: number;
  get(index: number): unknown;
  splice(start: number, deleteCount: number, ...items: unknown[]): void;
  /** Lines taken off the top: written over, or cut with the scrollback. */
  onTrim?(listener: (count: number) => void): { dispose(): void };
}

interface InnerBuffer {
  lines: LineList;
  ybase: number;
  ydisp: number;
}

interface InnerCore {
  _bufferService?: {
    isUserScrolling?: boolean;
    _onScroll?: { fire(ydisp: number): void };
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

/** Former lines lent above a new screen's own, and how many of them no write has reached yet. */
export interface LentLines {
  readonly list: LineList;
  readonly lent: number;
  left: number;
  stop(): void;
}

/**
 * Lends `former`'s lines to the normal screen of a terminal just reset, above
 * its own (see `refillScrollback`), until `takeBackUnwritten`: the writes in
 * between write over them from the oldest on instead of making lines of
 * their own. Until then the lines not yet written over hold what they held,
 * in the scrollback: for a terminal nobody reads meanwhile, such as one out of
 * view under a still copy of its screen. Null when none could be lent.
 */
export function lendLines(term: TermLike, former: FormerLines): LentLines | null {
  const list = buffers(term)?.buffers?.normal?.lines;
  if (!list || typeof list.onTrim !== "function") return null;
  const lent = refillScrollback(term, former);
  if (lent === 0) return null;
  const lines: LentLines = { list, lent, left: lent, stop: () => {} };
  // A line taken off the top is a lent one while any is left: they stand above every other.
  const trims = list.onTrim((count) => (lines.left = Math.max(0, lines.left - count)));
  lines.stop = () => trims.dispose();
  return lines;
}

/**
 * Takes out the lent lines that no write reached, so that the screen keeps
 * exactly the lines it would have made itself; before anyone reads the
 * scrollback or a grid change reflows it. Answers how many were taken out.
 */
export function takeBackUnwritten(term: TermLike, lines: LentLines): number {
  lines.stop();
  const normal = buffers(term)?.buffers?.normal;
  // A reset in between put another buffer in its place: the lines went with the old one.
  if (!normal || normal.lines !== lines.list || lines.left === 0) return 0;
  const left = Math.min(lines.left, normal.ybase);
  // A splice, not a trim: the list lets go of what it cuts from the top only
  // once it fills up again.
  normal.lines.splice(0, left);
  normal.ybase -= left;
  normal.ydisp = Math.max(0, normal.ydisp - left);
  lines.left = 0;
  // The scroll area follows the buffer's length on a scroll only: without
  // one it would keep the lines taken out until the next line comes.
  buffers(term)?._onScroll?.fire(normal.ydisp);
  return left;
}
