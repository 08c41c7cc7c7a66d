// Pixels to grids: the grid a pane's box holds at the base font, the estimate
// for sessions not yet shown, and the window zoom steps.

import type { Grid } from "../bridge/types";
import { BASE_FONT_SIZE, FONT_FAMILY } from "./theme";

export interface Size {
  width: number;
  height: number;
}

export const GRID_LIMITS = { minCols: 2, maxCols: 1600, minRows: 1, maxRows: 500 } as const;
export const DEFAULT_GRID: Grid = { cols: 120, rows: 30 };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const positive = (v: number) => Number.isFinite(v) && v > 0;

export function gridFor(area: Size, cell: Size): Grid | null {
  if (![area.width, area.height, cell.width, cell.height].every(positive)) return null;
  return {
    cols: clamp(Math.floor((area.width + 0.01) / cell.width), GRID_LIMITS.minCols, GRID_LIMITS.maxCols),
    rows: clamp(Math.floor((area.height + 0.01) / cell.height), GRID_LIMITS.minRows, GRID_LIMITS.maxRows),
  };
}

/** The cell measured at the base font, kept per pane; other sizes are derived from it. */
export class CellCache {
  private base_: Size | null = null;

  /**
   * Notes a measured cell. Only the base size is kept: right after a font
   * change the terminal may not have measured its new cells yet, and a cell
   * noted under the new size would be the old one.
   */
  note(fontSize: number, cell: Size | null): void {
    if (cell && fontSize === BASE_FONT_SIZE) this.base_ = cell;
  }

  baseCell(fontSize: number, measured: Size | null): Size | null {
    if (this.base_) return this.base_;
    if (measured && positive(fontSize)) return scale(measured, BASE_FONT_SIZE / fontSize);
    return null;
  }
}

const scale = (cell: Size, factor: number): Size => ({ width: cell.width * factor, height: cell.height * factor });

/** The page's last measured cell at the base font, shared by every pane and the estimate. */
export const remembered: { cell: Size | null } = { cell: null };

export function rememberCell(cell: Size | null): void {
  if (cell && positive(cell.width) && positive(cell.height)) remembered.cell = cell;
}

/** A cell measured without a terminal: the width of "W" and the line height at the base font. */
export function measureCell(): Size | null {
  try {
    const canvas = document.createElement("canvas");
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.font = `${BASE_FONT_SIZE}px ${FONT_FAMILY}`;
    const width = ctx.measureText("W".repeat(32)).width / 32;
    const dpr = window.devicePixelRatio || 1;
    const height = Math.ceil(BASE_FONT_SIZE * 1.2 * dpr) / dpr;
    return positive(width) ? { width, height } : null;
  } catch {
    return null;
  }
}

function padding(el: Element): { x: number; y: number } {
  const style = getComputedStyle(el);
  const px = (v: string) => parseFloat(v) || 0;
  return {
    x: px(style.paddingLeft) + px(style.paddingRight),
    y: px(style.paddingTop) + px(style.paddingBottom),
  };
}

export function contentBox(el: Element): Size | null {
  const box = el.getBoundingClientRect();
  const pad = padding(el);
  const size = { width: box.width - pad.x, height: box.height - pad.y };
  return size.width >= 1 && size.height >= 1 ? size : null;
}

export function estimateGrid(split = false): Grid {
  const stack = document.querySelector(".terminal-stack");
  if (!stack) return DEFAULT_GRID;
  const box = stack.getBoundingClientRect();
  if (box.width < 1 || box.height < 1) return DEFAULT_GRID;
  const pane = stack.querySelector(".terminal-pane");
  const pad = pane ? padding(pane) : { x: 0, y: 0 };
  const width = (split ? box.width / 2 - 3 : box.width) - pad.x;
  const cell = remembered.cell ?? measureCell();
  if (!cell) return DEFAULT_GRID;
  return gridFor({ width, height: box.height - pad.y }, cell) ?? DEFAULT_GRID;
}

export function initialGrid(box: Size | null): Grid | null {
  if (!box) return null;
  const cell = remembered.cell ?? measureCell();
  return cell ? gridFor(box, cell) : null;
}

// Window zoom.

export const ZOOM_STEPS = [50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200] as const;
export const ZOOM_KEY = "quorvane.zoom";

export function nearestStep(value: number): number {
  if (!Number.isFinite(value)) return 100;
  let best: number = ZOOM_STEPS[0];
  for (const step of ZOOM_STEPS) if (Math.abs(step - value) < Math.abs(best - value)) best = step;
  return best;
}

export function readZoom(storage: Pick<Storage, "getItem"> | undefined = safeStorage()): number {
  try {
    const stored = storage?.getItem(ZOOM_KEY);
    if (stored === null || stored === undefined) return 100;
    return nearestStep(Number(stored));
  } catch {
    return 100;
  }
}

export function writeZoom(percent: number, storage: Pick<Storage, "setItem"> | undefined = safeStorage()): void {
  try {
    storage?.setItem(ZOOM_KEY, String(percent));
  } catch {
    // Zoom simply is not remembered.
  }
}

function safeStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** -1, 1 or 0 (reset) for a zoom key with Control alone (Shift does not matter), else null. */
export function zoomKey(event: KeyLike): -1 | 0 | 1 | null {
  if (!event.ctrlKey || event.metaKey || event.altKey) return null;
  if (event.key === "-" || event.key === "_" || event.code === "NumpadSubtract") return -1;
  if (event.key === "=" || event.key === "+" || event.code === "NumpadAdd") return 1;
  if (event.key === "0" || event.code === "Numpad0") return 0;
  return null;
}

export function stepZoom(current: number, direction: -1 | 0 | 1, steps: readonly number[] = ZOOM_STEPS): number {
  if (direction === 0) return 100;
  if (direction === 1) return steps.find((s) => s > current) ?? steps[steps.length - 1];
  for (let i = steps.length - 1; i >= 0; i--) if (steps[i] < current) return steps[i];
  return steps[0];
}

/**
 * Font size that shows a grid inside a box, from the cell at the current font
 * size; null when the change is too small to matter. The terminal rounds a
 * row's height up to a whole device pixel, which over a screen of rows added
 * up to more than a row below the box (the prompt's row cut in half), so a
 * row gets the whole device pixels the box has for it, and the size is
 * rounded down.
 */
export function fittedFontSize(fontSize: number, grid: Grid, cell: Size, box: Size, dpr = 1): number | null {
  if (!(grid.cols > 0 && grid.rows > 0) || ![cell.width, cell.height, box.width, box.height, dpr].every(positive))
    return null;
  const row = Math.floor((box.height * dpr) / grid.rows) / dpr;
  const factor = Math.min(box.width / (grid.cols * cell.width), row / cell.height);
  const candidate = Math.floor(fontSize * factor * 100) / 100;
  if (Math.abs(candidate - fontSize) < 0.05) return null;
  return clamp(candidate, 4, 400);
}
