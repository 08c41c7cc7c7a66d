// The text a program printed as one line, though the terminal shows it over
// several rows: soft-wrapped rows, and rows a wrap joiner says continue the
// one above. Cells and text indexes convert through its segments.

import { findPaths, findUrls, type TextSpan } from "./detect";

/** The part of the terminal these functions read; the page's terminal and the headless one both have it. */
export interface BufferTerm {
  readonly cols: number;
  readonly rows: number;
  readonly buffer: {
    readonly active: {
      readonly viewportY: number;
      readonly length: number;
      getLine(y: number): { readonly isWrapped: boolean; translateToString(trimRight?: boolean): string } | undefined;
    };
  };
}

export interface Segment {
  /** Buffer line number, from 1. */
  row: number;
  start: number;
  length: number;
  /** Characters of that line dropped from its front when joining (present only when above 0). */
  skip?: number;
}

export interface LogicalLine {
  text: string;
  /** Where column 0 of the line asked for lies in `text`; negative when its front was skipped. */
  offset: number;
  segments: Segment[];
}

export interface CellSpan {
  row: number;
  /** 1-based columns, end exclusive. */
  start: number;
  end: number;
}

/**
 * Decides whether buffer line `m` (0-based) continues the one above although
 * it is not soft-wrapped; answers the indentation to drop, or null.
 */
export type WrapJoiner = (m: number, lineText: (i: number) => string | undefined) => number | null;

export interface Hit {
  kind: "link" | "path";
  path: string;
  /** The logical line's first buffer line number (from 1). */
  line: number;
  start: number;
  end: number;
  /** Text indexes of the logical line at `line`; for a hyperlink, cells of buffer line `line` (`cells` set). */
  spans: { line: number; start: number; end: number; cells?: boolean }[];
}

/** The hyperlink under a cell (buffer line from 0), as cell runs; see `hyperlinkAt`. */
export type HyperlinkFinder = (
  y: number,
  x: number,
) => { uri: string; spans: { line: number; start: number; end: number }[] } | null;

function lineTextOf(term: BufferTerm): (i: number) => string | undefined {
  const buffer = term.buffer.active;
  return (i) => buffer.getLine(i)?.translateToString(true);
}

/** The skip when line `m` (0-based) continues line m-1, else null. */
function continues(
  term: BufferTerm,
  m: number,
  joiner: WrapJoiner | undefined,
  text: (i: number) => string | undefined,
) {
  if (m <= 0) return null;
  const line = term.buffer.active.getLine(m);
  if (!line) return null;
  if (line.isWrapped) return 0;
  return joiner ? joiner(m, text) : null;
}

/** The logical line holding buffer line `bufferLine` (from 1). */
export function logicalLine(term: BufferTerm, bufferLine: number, joiner?: WrapJoiner): LogicalLine {
  const text = lineTextOf(term);
  const length = term.buffer.active.length;
  const t = bufferLine - 1;
  const skips = new Map<number, number>();
  let first = t;
  for (;;) {
    const skip = continues(term, first, joiner, text);
    if (skip === null) break;
    skips.set(first, skip);
    first--;
  }
  let last = t;
  while (last + 1 < length) {
    const skip = continues(term, last + 1, joiner, text);
    if (skip === null) break;
    skips.set(last + 1, skip);
    last++;
  }
  let joined = "";
  const segments: Segment[] = [];
  let offset = 0;
  for (let i = first; i <= last; i++) {
    const skip = skips.get(i) ?? 0;
    const part = (text(i) ?? "").replace(/\s+$/, "").slice(skip);
    const segment: Segment = { row: i + 1, start: joined.length, length: part.length };
    if (skip > 0) segment.skip = skip;
    if (i === t) offset = joined.length - skip;
    segments.push(segment);
    joined += part;
  }
  return { text: joined, offset, segments };
}

/** The logical line of a screen row (0 at the viewport's top). */
export function logicalLineOnScreen(term: BufferTerm, screenRow: number, joiner?: WrapJoiner): LogicalLine {
  return logicalLine(term, term.buffer.active.viewportY + screenRow + 1, joiner);
}

export function spanCells(span: { start: number; end: number }, line: LogicalLine): CellSpan[] {
  const out: CellSpan[] = [];
  for (const seg of line.segments) {
    const from = Math.max(span.start, seg.start);
    const to = Math.min(span.end, seg.start + seg.length);
    if (from >= to) continue;
    const skip = seg.skip ?? 0;
    out.push({ row: seg.row, start: from - seg.start + 1 + skip, end: to - seg.start + 1 + skip });
  }
  return out;
}

const spanAt = (spans: TextSpan[], index: number) => spans.find((s) => s.start <= index && index < s.end);

/** The hyperlink, address or path under a cell (screen row and column from 0), or null. */
export function hitAt(
  term: BufferTerm,
  screenRow: number,
  column: number,
  joiner?: WrapJoiner,
  hyperlink?: HyperlinkFinder,
): Hit | null {
  if (screenRow < 0 || screenRow >= term.rows || column < 0 || column >= term.cols) return null;
  const row = term.buffer.active.viewportY + screenRow + 1;
  const line = logicalLine(term, row, joiner);
  const seg = line.segments.find((s) => s.row === row);
  if (!seg) return null;
  const skip = seg.skip ?? 0;
  if (column < skip) return null;
  const index = seg.start + column - skip;
  const first = line.segments[0].row;
  const linked = hyperlink?.(row - 1, column);
  if (linked) {
    const spans = linked.spans.map((r) => ({ ...r, cells: true }));
    return { kind: "link", path: linked.uri, line: spans[0].line, start: 0, end: 0, spans };
  }
  const make = (kind: Hit["kind"], span: TextSpan): Hit => ({
    kind,
    path: span.text,
    line: first,
    start: span.start,
    end: span.end,
    spans: [{ line: first, start: span.start, end: span.end }],
  });
  const url = spanAt(findUrls(line.text), index);
  if (url) return make("link", url);
  const path = spanAt(findPaths(line.text), index);
  return path ? make("path", path) : null;
}

/** The cell under a pointer, or null outside the grid. */
export function cellAt(
  pointer: { clientX: number; clientY: number },
  screen: {
    offsetWidth: number;
    offsetHeight: number;
    getBoundingClientRect(): { left: number; top: number; width: number; height: number };
  },
  term: { cols: number; rows: number },
): { row: number; column: number } | null {
  if (term.cols < 1 || term.rows < 1) return null;
  const cellW = screen.offsetWidth / term.cols;
  const cellH = screen.offsetHeight / term.rows;
  const box = screen.getBoundingClientRect();
  if (cellW < 1 || cellH < 1 || box.width < 1 || box.height < 1) return null;
  const column = Math.floor((pointer.clientX - box.left) / cellW);
  const row = Math.floor((pointer.clientY - box.top) / cellH);
  if (column < 0 || row < 0 || column >= term.cols || row >= term.rows) return null;
  return { row, column };
}
