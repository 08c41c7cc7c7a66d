// A pane's screen as styled rows, for the tab's hover card, and the small rules
// the card follows.

import type { IBufferCell } from "@xterm/xterm";
import type { TermLike } from "./term-like";
import { ANSI_NAMES, type TerminalScheme } from "./theme";

export interface PreviewRun {
  text: string;
  fg?: string;
  bg?: string;
  bold?: boolean;
  dim?: boolean;
  italic?: boolean;
  underline?: boolean;
}

export type PreviewRow = PreviewRun[];

export interface Preview {
  rows: PreviewRow[];
  background: string;
}

const CUBE = [0, 95, 135, 175, 215, 255];
const hex = (n: number) => n.toString(16).padStart(2, "0");
const rgb = (r: number, g: number, b: number) => `#${hex(r)}${hex(g)}${hex(b)}`;

export function paletteColour(index: number, scheme: TerminalScheme): string {
  if (index < 16) return scheme.ansi[ANSI_NAMES[index]];
  if (index < 232) {
    const i = index - 16;
    return rgb(CUBE[Math.floor(i / 36)], CUBE[Math.floor(i / 6) % 6], CUBE[i % 6]);
  }
  const grey = 8 + 10 * (index - 232);
  return rgb(grey, grey, grey);
}

function colourOf(cell: IBufferCell, fg: boolean, scheme: TerminalScheme): string | undefined {
  const isDefault = fg ? cell.isFgDefault() : cell.isBgDefault();
  if (isDefault) return undefined;
  const value = fg ? cell.getFgColor() : cell.getBgColor();
  const isRgb = fg ? cell.isFgRGB() : cell.isBgRGB();
  if (isRgb) return rgb((value >> 16) & 255, (value >> 8) & 255, value & 255);
  return paletteColour(value, scheme);
}

function styleOf(cell: IBufferCell, scheme: TerminalScheme): Omit<PreviewRun, "text"> {
  let fg = colourOf(cell, true, scheme);
  let bg = colourOf(cell, false, scheme);
  if (cell.isInverse()) [fg, bg] = [bg ?? scheme.background, fg ?? scheme.foreground];
  if (cell.isInvisible()) fg = bg ?? scheme.background;
  const style: Omit<PreviewRun, "text"> = {};
  if (fg !== undefined) style.fg = fg;
  if (bg !== undefined) style.bg = bg;
  if (cell.isBold()) style.bold = true;
  if (cell.isDim()) style.dim = true;
  if (cell.isItalic()) style.italic = true;
  if (cell.isUnderline()) style.underline = true;
  return style;
}

const sameStyle = (a: Omit<PreviewRun, "text">, b: Omit<PreviewRun, "text">) =>
  a.fg === b.fg &&
  a.bg === b.bg &&
  !!a.bold === !!b.bold &&
  !!a.dim === !!b.dim &&
  !!a.italic === !!b.italic &&
  !!a.underline === !!b.underline;

/** The viewport's rows as styled runs. */
export function screenPreview(term: TermLike, scheme: TerminalScheme): Preview {
  const buffer = term.buffer.active;
  const rows: PreviewRow[] = [];
  for (let y = 0; y < term.rows; y++) {
    const line = buffer.getLine(buffer.viewportY + y);
    const runs: PreviewRow = [];
    if (line) {
      for (let x = 0; x < term.cols; x++) {
        const cell = line.getCell(x);
        if (!cell || cell.getWidth() === 0) continue;
        const text = cell.getChars() || " ";
        const style = styleOf(cell, scheme);
        const last = runs[runs.length - 1];
        if (last && sameStyle(last, style)) last.text += text;
        else runs.push({ text, ...style });
      }
    }
    rows.push(runs);
  }
  return { rows, background: scheme.background };
}

const plain = (run: PreviewRun) => run.bg === undefined && !run.underline;

/** Trims what the card need not draw and keeps the last `limit` rows. */
export function previewRows(rows: readonly PreviewRow[], limit = 30): PreviewRow[] {
  const trimmed = rows.map((row) => {
    const runs = row.map((r) => ({ ...r }));
    while (runs.length && plain(runs[runs.length - 1]) && runs[runs.length - 1].text.trim() === "") runs.pop();
    const last = runs[runs.length - 1];
    if (last && plain(last)) last.text = last.text.replace(/\s+$/, "");
    return runs;
  });
  while (trimmed.length && trimmed[trimmed.length - 1].length === 0) trimmed.pop();
  return trimmed.slice(-limit);
}

export function previewAllowed(o: {
  closing: boolean;
  overlayOpen: boolean;
  dragging: boolean;
  visible: boolean;
}): boolean {
  return !o.closing && !o.overlayOpen && !o.dragging && !o.visible;
}

export function previewDelay(shown: boolean, hiddenAt: number | null, now: number): number {
  return shown || (hiddenAt !== null && now - hiddenAt < 500) ? 0 : 300;
}

export function previewPlacement(
  anchor: { left: number; top: number; bottom: number },
  width: number,
  height: number,
  window: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(8, Math.min(anchor.left, window.width - width - 8));
  const below = anchor.bottom + 6;
  if (below + height <= window.height - 8) return { left, top: below };
  return { left, top: Math.max(8, anchor.top - 6 - height) };
}

export function previewHeight(rowCount: number): number {
  return rowCount === 0 ? 101 : 88 + 4.335 * rowCount;
}

export type TabDot = "running" | "finished" | "error" | "idle";

export function sessionStatusText(dot: TabDot, session: { exited?: boolean; exitCode?: number | null }): string {
  if (session.exited) return `Exited (${session.exitCode ?? "unknown"})`;
  return { running: "Running", finished: "Just finished", error: "Error reported by the program", idle: "Idle" }[dot];
}

export function samePreview(a: Preview | null, b: Preview | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}
