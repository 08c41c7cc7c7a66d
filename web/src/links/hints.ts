// The faint underline under every address and every existing path on screen.

import type { Terminal } from "@xterm/xterm";
import { findPaths, findUrls, resolvePath, type TextSpan } from "./detect";
import type { PathExistenceCache } from "./existence-cache";
import { cellColour, hintOpacity, surfaceOf, type CellLike } from "./contrast";
import { logicalLine, spanCells, type WrapJoiner } from "./logical-line";
import { OverlayLayer, type ScreenCells } from "./overlay";

const FOUND_CACHE_MAX = 500;

interface Found {
  urls: TextSpan[];
  paths: TextSpan[];
}

export interface HintSource {
  cwd(): string | undefined;
  pathLinks(): boolean;
}

export class HintLayer {
  private readonly layer_ = new OverlayLayer("terminal-path-hint");
  private readonly found_ = new Map<string, Found>();
  private dirty_ = true;
  private paused_ = false;
  private readonly disposers_: (() => void)[] = [];

  constructor(
    private readonly term: Terminal,
    private readonly screen: HTMLElement,
    private readonly cache: PathExistenceCache,
    private readonly joiner: WrapJoiner,
    private readonly source: HintSource,
  ) {
    const mark = () => (this.dirty_ = true);
    const subs = [
      term.onWriteParsed(mark),
      term.onScroll(mark),
      term.onResize(mark),
      term.buffer.onBufferChange(mark),
      term.onRender((e) => {
        if (this.dirty_ || (e.start === 0 && e.end >= term.rows - 1)) this.draw();
      }),
      cache.onChange(() => this.draw()),
    ];
    this.disposers_.push(...subs.map((s) => () => s.dispose()));
    this.draw();
  }

  refresh(): void {
    this.draw();
  }

  /** Stops and resumes drawing (the benchmark's baseline runs without it). */
  set paused(on: boolean) {
    this.paused_ = on;
    if (on) this.layer_.place([], this.term.cols, this.term.rows);
    else this.draw();
  }

  dispose(): void {
    this.disposers_.forEach((d) => d());
    this.layer_.el.remove();
  }

  private find(text: string): Found {
    let found = this.found_.get(text);
    if (!found) {
      if (this.found_.size >= FOUND_CACHE_MAX) this.found_.clear();
      found = { urls: findUrls(text), paths: findPaths(text) };
      this.found_.set(text, found);
    }
    return found;
  }

  private draw(): void {
    if (this.paused_) return;
    this.dirty_ = false;
    const term = this.term;
    const side = this.layer_.attach(this.screen);
    const buffer = term.buffer.active;
    const top = buffer.viewportY + 1;
    const bottom = top + term.rows - 1;
    const runs: ScreenCells[] = [];
    const wanted: string[] = [];
    const paths = this.source.pathLinks();
    for (let row = top; row <= bottom;) {
      const line = logicalLine(term, row, this.joiner);
      const found = this.find(line.text);
      const spans = [...found.urls];
      if (paths) {
        for (const p of found.paths) {
          const resolved = resolvePath(this.source.cwd(), p.text);
          const known = this.cache.known(resolved);
          if (known === undefined) wanted.push(resolved);
          if (known === true) spans.push(p);
        }
      }
      for (const span of spans) {
        for (const cells of spanCells(span, line)) {
          if (cells.row < top || cells.row > bottom) continue;
          const run = { row: cells.row - top, start: cells.start, end: cells.end };
          runs.push(...(side === "above" ? this.plainRuns(run) : [run]));
        }
      }
      row = Math.max(row + 1, line.segments[line.segments.length - 1].row + 1);
    }
    if (wanted.length > 0) this.cache.want(wanted);
    const children = this.layer_.place(runs, term.cols, term.rows);
    const surface = surfaceOf(this.screen);
    children.forEach((child, i) => {
      const colour = this.colourAt(runs[i]);
      child.style.background = `linear-gradient(to top, ${colour} 1px, transparent 1px)`;
      child.style.opacity = String(hintOpacity(colour, surface));
    });
  }

  /** Over a canvas, only the cells with the default background and not inverse carry the underline. */
  private plainRuns(run: ScreenCells): ScreenCells[] {
    const line = this.term.buffer.active.getLine(this.term.buffer.active.viewportY + run.row);
    if (!line) return [run];
    const out: ScreenCells[] = [];
    let start = -1;
    for (let col = run.start; col <= run.end; col++) {
      const cell = col < run.end ? line.getCell(col - 1) : undefined;
      const plain = cell !== undefined && cell.isBgDefault() && cell.isInverse() === 0;
      if (plain && start < 0) start = col;
      if (!plain && start >= 0) {
        out.push({ row: run.row, start, end: col });
        start = -1;
      }
    }
    return out;
  }

  private colourAt(run: ScreenCells): string {
    const rows = this.screen.querySelectorAll(".xterm-rows > div");
    if (rows.length > 0) {
      const rowEl = rows[run.row];
      const cell = rowEl ? cellElementAt(rowEl, run.start - 1) : null;
      if (cell) return getComputedStyle(cell).color;
    }
    const line = this.term.buffer.active.getLine(this.term.buffer.active.viewportY + run.row);
    const cell = line?.getCell(run.start - 1) as CellLike | undefined;
    return cellColour(cell, (this.term.options.theme ?? {}) as Record<string, string | undefined>);
  }
}

/** The DOM renderer's element drawing a column of a row. */
function cellElementAt(row: Element, column: number): Element | null {
  let col = 0;
  for (const child of Array.from(row.children)) {
    const width = (child.textContent ?? "").length;
    if (column < col + width) return child;
    col += width;
  }
  return row;
}
