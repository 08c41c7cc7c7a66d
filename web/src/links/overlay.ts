// A layer over the terminal's screen holding one box per run of cells, placed
// in percent of the grid so it follows the screen's size without redrawing.

export interface ScreenCells {
  /** Row on screen, from 0. */
  row: number;
  /** 1-based columns, end exclusive. */
  start: number;
  end: number;
}

export class OverlayLayer {
  readonly el: HTMLDivElement;
  private readonly pool_: HTMLDivElement[] = [];

  constructor(className: string) {
    this.el = document.createElement("div");
    this.el.className = className;
    this.el.setAttribute("aria-hidden", "true");
    Object.assign(this.el.style, { position: "absolute", inset: "0", pointerEvents: "none" });
  }

  /** Lays out one child per run, reusing children; surplus children are hidden. */
  place(runs: ScreenCells[], cols: number, rows: number): HTMLDivElement[] {
    while (this.pool_.length < runs.length) {
      const child = document.createElement("div");
      child.style.position = "absolute";
      this.el.appendChild(child);
      this.pool_.push(child);
    }
    runs.forEach((run, i) => {
      const s = this.pool_[i].style;
      s.display = "";
      s.left = `${((run.start - 1) / cols) * 100}%`;
      s.width = `${((run.end - run.start) / cols) * 100}%`;
      s.top = `${(run.row / rows) * 100}%`;
      s.height = `${(1 / rows) * 100}%`;
    });
    for (let i = runs.length; i < this.pool_.length; i++) this.pool_[i].style.display = "none";
    return this.pool_.slice(0, runs.length);
  }

  /** Lies above a canvas renderer's text, or below DOM rows (the screen then isolated). */
  attach(screen: HTMLElement): "above" | "below" {
    const side = screen.querySelector(".xterm-rows") ? "below" : "above";
    this.el.style.zIndex = side === "above" ? "1" : "-1";
    if (side === "below") screen.style.isolation = "isolate";
    if (this.el.parentElement !== screen) screen.appendChild(this.el);
    return side;
  }
}
