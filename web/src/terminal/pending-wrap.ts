// A terminal whose cursor stands past the last column has printed there and
// will wrap before its next character: xterm holds that as a cursor column
// equal to the width. A resize and any cursor movement put the cursor back in
// the last column, after which the next character overwrites that cell
// instead of starting the next row. A grid change that keeps the width (a
// restored pane's grid, the row taken away and given back to make a program
// redraw) changes nothing the program printed, so the state is put back once
// the change is done; so is a saved screen's when it is written out again.

import type { IDisposable } from "@xterm/xterm";
import type { TermLike } from "./term-like";

/**
 * Ends a screen written out by the serializer when its cursor had a wrap
 * pending: the serializer places the cursor by relative moves, which stop at
 * the last column. A private OSC, which every other terminal ignores; the
 * page's and the worker's writers answer it by putting the wrap back.
 */
export const WRAP_PENDING_OSC = 7701;
export const WRAP_PENDING_MARK = `\x1b]${WRAP_PENDING_OSC};\x07`;

// Neither terminal offers a way to set the pending wrap, and no escape
// sequence leaves the cursor in it without printing, which would change the
// pen: the column is set on the terminal's own buffer, the one the
// serializer also reads the pen from.
interface CoreBuffer {
  x: number;
}
interface WithCore {
  _core?: { buffer?: CoreBuffer };
}

/** The cursor of the normal screen stands past the last column, a wrap pending. */
export function wrapPending(term: TermLike): boolean {
  const buffer = term.buffer.active;
  return buffer.type === "normal" && buffer.cursorX >= term.cols;
}

/**
 * Puts back a pending wrap that a grid change of the same width took away:
 * the cursor stands in the last column of the same row. Answers whether it
 * did.
 */
export function resumePendingWrap(term: TermLike): boolean {
  const buffer = term.buffer.active;
  if (buffer.type !== "normal" || buffer.cursorX !== term.cols - 1) return false;
  const core = (term as unknown as WithCore)._core?.buffer;
  if (!core || core.x !== term.cols - 1) return false;
  core.x = term.cols;
  return true;
}

/** Answers the mark on `term` for as long as the returned handle lives. */
export function answerWrapMark(term: TermLike): IDisposable {
  return term.parser.registerOscHandler(WRAP_PENDING_OSC, () => {
    resumePendingWrap(term);
    return true;
  });
}
