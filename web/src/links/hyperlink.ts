// Hyperlinks a program attached to its text (OSC 8): the address a cell
// carries, and the cells of one link across the lines it was printed over.

import { logicalLine, type BufferTerm, type WrapJoiner } from "./logical-line";

/** The address the cell at buffer line `y` (from 0), column `x` carries, if any. */
export type UriAt = (y: number, x: number) => string | undefined;

/** A run of cells: buffer line from 1, columns from 0, end exclusive. */
export interface CellRun {
  line: number;
  start: number;
  end: number;
}

/** Enough spans for a link a program printed over a screenful of lines. */
export const MAX_SPANS = 24;

interface CellTerm {
  readonly buffer: {
    readonly active: { getLine(y: number): { getCell(x: number, reuse?: never): unknown } | undefined };
  };
}

/**
 * The terminal's own record of hyperlinks. xterm.js keeps a link's id in the
 * cell's extended attributes and the address in its link service, neither of
 * which its public interface shows; without them no cell carries an address.
 */
export function terminalUriAt(term: CellTerm): UriAt {
  const core = (term as unknown as { _core?: { _oscLinkService?: unknown } })._core;
  const service = core?._oscLinkService as { getLinkData?(id: number): { uri?: string } | undefined } | undefined;
  if (!service || typeof service.getLinkData !== "function") return () => undefined;
  return (y, x) => {
    const cell = term.buffer.active.getLine(y)?.getCell(x) as { extended?: { urlId?: number } } | undefined;
    const id = cell?.extended?.urlId;
    return id ? service.getLinkData!(id)?.uri : undefined;
  };
}

const isHttp = (uri: string) => /^https?:\/\//i.test(uri);

/**
 * The cells of the http(s) hyperlink under a cell (buffer line `y` from 0):
 * the run around it, then runs carrying the same address in the logical
 * lines after and before, while the link plainly continues there.
 */
export function hyperlinkAt(
  term: BufferTerm,
  uriAt: UriAt,
  y: number,
  x: number,
  joiner?: WrapJoiner,
): { uri: string; spans: CellRun[] } | null {
  const uri = uriAt(y, x);
  if (!uri || !isHttp(uri)) return null;
  const cols = term.cols;
  const carries = (line: number, c: number) => uriAt(line, c) === uri;
  const run = (line: number, c: number): CellRun => {
    let start = c;
    while (start > 0 && carries(line, start - 1)) start--;
    let end = c + 1;
    while (end < cols && carries(line, end)) end++;
    return { line: line + 1, start, end };
  };
  const spans = [run(y, x)];
  const length = term.buffer.active.length;

  while (spans.length < MAX_SPANS) {
    const last = spans[spans.length - 1];
    if (anyFrom(last.end, cols, (c) => carries(last.line - 1, c))) break;
    const next = last.line; // the following buffer line, from 0
    if (next >= length) break;
    const rows = logicalLine(term, next + 1, joiner)
      .segments.map((s) => s.row - 1)
      .filter((r) => r >= next);
    const found = firstIn(rows, (r) => firstColumn(0, cols, (c) => carries(r, c)));
    if (!found) break;
    spans.push(run(found.row, found.column));
  }
  while (spans.length < MAX_SPANS) {
    const first = spans[0];
    if (anyFrom(0, first.start, (c) => carries(first.line - 1, c))) break;
    const before = first.line - 2;
    if (before < 0) break;
    const rows = logicalLine(term, before + 1, joiner)
      .segments.map((s) => s.row - 1)
      .filter((r) => r <= before)
      .reverse();
    const found = firstIn(rows, (r) => lastColumn(cols, (c) => carries(r, c)));
    if (!found) break;
    spans.unshift(run(found.row, found.column));
  }
  return { uri, spans };
}

function anyFrom(from: number, to: number, test: (c: number) => boolean): boolean {
  for (let c = from; c < to; c++) if (test(c)) return true;
  return false;
}

function firstColumn(from: number, to: number, test: (c: number) => boolean): number | null {
  for (let c = from; c < to; c++) if (test(c)) return c;
  return null;
}

function lastColumn(cols: number, test: (c: number) => boolean): number | null {
  for (let c = cols - 1; c >= 0; c--) if (test(c)) return c;
  return null;
}

function firstIn(rows: number[], column: (row: number) => number | null): { row: number; column: number } | null {
  for (const row of rows) {
    const c = column(row);
    if (c !== null) return { row, column: c };
  }
  return null;
}
