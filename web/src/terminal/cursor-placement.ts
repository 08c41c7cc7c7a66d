// Where the cursor's line should land after a resize, so that a shell that
// redraws its prompt relative to the cursor finds it where it expects.

export interface RowLayout {
  /** The column after the last non-blank cell (that cell's width included); 0 for an empty row. */
  length: number;
  /** The row continues the row above (wrapped). */
  wrapped: boolean;
}

export interface ScreenLayout {
  cols: number;
  cursorX: number;
  cursorY: number;
  rows: RowLayout[];
}

export interface CursorPlacement {
  row: number;
  col: number;
  lineStart: number;
}

export function lineFirstRow(layout: ScreenLayout, row: number): number {
  let y = row;
  while (y > 0 && layout.rows[y]?.wrapped) y--;
  return y;
}

/** Content of the logical line spanning rows first..last, in cells. */
function lineContent(layout: ScreenLayout, first: number, last: number): number {
  for (let y = last; y >= first; y--) {
    const length = layout.rows[y].length;
    if (length > 0) return (y - first) * layout.cols + length;
  }
  return 0;
}

function lineLastRow(layout: ScreenLayout, first: number): number {
  let y = first;
  while (y + 1 < layout.rows.length && layout.rows[y + 1].wrapped) y++;
  return y;
}

export function expectedPlacement(layout: ScreenLayout, cols: number, rows: number): CursorPlacement | null {
  if (cols < 1 || layout.rows.length === 0 || layout.cursorY < 0 || layout.cursorY >= layout.rows.length) return null;
  const last = Math.max(rows - 1, 0);
  const cursorFirst = lineFirstRow(layout, layout.cursorY);
  if (cols === layout.cols) {
    const overflow = Math.max(0, layout.cursorY - last);
    return { row: layout.cursorY - overflow, col: layout.cursorX, lineStart: cursorFirst - overflow };
  }
  let used = 0;
  let first = 0;
  while (first < cursorFirst) {
    const end = lineLastRow(layout, first);
    used += Math.max(1, Math.ceil(lineContent(layout, first, end) / cols));
    first = end + 1;
  }
  const content = lineContent(layout, cursorFirst, lineLastRow(layout, cursorFirst));
  const cell = (layout.cursorY - cursorFirst) * layout.cols + layout.cursorX;
  const g = Math.floor(cell / cols);
  const taken = Math.max(1, Math.ceil(content / cols), g + 1);
  const start = Math.max(0, used - Math.max(0, used + taken - 1 - last));
  return { row: Math.min(start + g, last), col: cell % cols, lineStart: start };
}

/** Scrolls the screen up by n rows without moving the cursor. */
export function scrollUpText(n: number, rows: number): string {
  if (n <= 0 || rows <= 0) return "";
  return `\x1b7\x1b[${rows};1H${"\n".repeat(n)}\x1b8`;
}
