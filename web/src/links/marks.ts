// The glow on the text a path menu is about, for as long as the menu is open.
// Each span is anchored by a terminal marker: the glow follows the text when
// the screen scrolls and ends when the text is gone.

import type { IMarker, Terminal } from "@xterm/xterm";
import { markAlpha, MARK_COLOUR, surfaceOf } from "./contrast";
import { logicalLine, spanCells, type WrapJoiner } from "./logical-line";
import { fadeAway, fadeIn } from "./path-menu";
import { OverlayLayer, type ScreenCells } from "./overlay";

export interface MarkSpan {
  /** The logical line's first buffer line, from 1. */
  line: number;
  start: number;
  end: number;
}

export interface MarkPosition {
  x: number;
  top: number;
  bottom: number;
}

const RECHECK_MS = 250;
let glowCounter = 0;

interface Tracked {
  marker: IMarker;
  text: string;
  start: number;
  end: number;
}

export class LinkMarks {
  private readonly layer_ = new OverlayLayer("terminal-path-mark");
  private readonly tracked_: Tracked[] = [];
  private readonly buffer_: string;
  private readonly subs_: { dispose(): void }[] = [];
  private recheck_: ReturnType<typeof setTimeout> | undefined;
  private drawnKey_ = "";
  private ended_ = false;
  private readonly glowId_ = `terminal-path-glow-${++glowCounter}`;

  constructor(
    private readonly term: Terminal,
    private readonly screen: HTMLElement,
    spans: MarkSpan[],
    private readonly joiner: WrapJoiner,
    private readonly onPosition: (position: MarkPosition | null) => void,
    private readonly onEnd: () => void,
  ) {
    const buffer = term.buffer.active;
    this.buffer_ = buffer.type;
    for (const span of spans) {
      const marker = term.registerMarker(span.line - 1 - (buffer.baseY + buffer.cursorY));
      const text = logicalLine(term, span.line, joiner).text.slice(span.start, span.end);
      if (marker) this.tracked_.push({ marker, text, start: span.start, end: span.end });
    }
    const check = () => this.check();
    this.subs_.push(
      term.onWriteParsed(check),
      term.onResize(check),
      term.buffer.onBufferChange(check),
      term.onScroll(() => this.draw()),
      term.onRender(() => this.draw()),
    );
    this.tracked_.forEach((t) => this.subs_.push(t.marker.onDispose(() => this.end())));
    fadeIn(this.layer_.el);
    if (this.tracked_.length < spans.length) this.end();
    else this.check();
  }

  end(): void {
    if (this.ended_) return;
    this.ended_ = true;
    clearTimeout(this.recheck_);
    this.subs_.forEach((s) => s.dispose());
    this.tracked_.forEach((t) => t.marker.dispose());
    fadeAway(this.layer_.el);
    this.onEnd();
  }

  /** True when every span's text is still where it was. */
  private holds(): boolean | "gone" {
    if (this.term.buffer.active.type !== this.buffer_) return "gone";
    for (const t of this.tracked_) {
      if (t.marker.isDisposed || t.marker.line < 0) return "gone";
      const line = logicalLine(this.term, t.marker.line + 1, this.joiner);
      if (line.segments[0].row !== t.marker.line + 1 || line.text.slice(t.start, t.end) !== t.text) return false;
    }
    return true;
  }

  private check(): void {
    if (this.ended_) return;
    const holds = this.holds();
    if (holds === "gone") return this.end();
    if (holds) {
      this.drawnKey_ = "";
      this.draw();
      return;
    }
    if (this.recheck_ !== undefined) return;
    this.recheck_ = setTimeout(() => {
      this.recheck_ = undefined;
      if (this.holds() !== true) this.end();
    }, RECHECK_MS);
  }

  private draw(): void {
    if (this.ended_) return;
    const term = this.term;
    const side = this.layer_.attach(this.screen);
    const top = term.buffer.active.viewportY + 1;
    const key = `${top}:${term.cols}x${term.rows}:${side}`;
    if (key === this.drawnKey_) return;
    this.drawnKey_ = key;
    const runs: ScreenCells[] = [];
    const texts: string[] = [];
    for (const t of this.tracked_) {
      if (t.marker.line < 0) continue;
      const line = logicalLine(term, t.marker.line + 1, this.joiner);
      for (const cells of spanCells(t, line)) {
        if (cells.row < top || cells.row >= top + term.rows) continue;
        runs.push({ row: cells.row - top, start: cells.start, end: cells.end });
        const seg = line.segments.find((s) => s.row === cells.row)!;
        const from = seg.start + cells.start - 1 - (seg.skip ?? 0);
        texts.push(line.text.slice(from, from + cells.end - cells.start));
      }
    }
    this.style(side);
    const children = this.layer_.place(runs, term.cols, term.rows);
    children.forEach((child, i) => {
      child.style.display = "flex";
      child.replaceChildren(
        ...Array.from(texts[i]).map((c) => {
          const span = document.createElement("span");
          span.style.flex = "1";
          span.style.textAlign = "center";
          span.textContent = c;
          return span;
        }),
      );
    });
    if (children.length === 0) {
      this.onPosition(null);
      return;
    }
    const first = children[0].getBoundingClientRect();
    const last = children[children.length - 1].getBoundingClientRect();
    this.onPosition({ x: first.left, top: first.top, bottom: last.bottom });
  }

  private style(side: "above" | "below"): void {
    const el = this.layer_.el;
    const rows = this.screen.querySelector(".xterm-rows");
    const from = rows ? getComputedStyle(rows) : null;
    const options = this.term.options;
    el.style.fontFamily = from?.fontFamily ?? options.fontFamily ?? "monospace";
    el.style.fontSize = from?.fontSize ?? `${options.fontSize ?? 15}px`;
    el.style.fontWeight = from?.fontWeight ?? String(options.fontWeight ?? "normal");
    el.style.lineHeight = from?.lineHeight ?? "normal";
    el.style.whiteSpace = "pre";
    const alpha = markAlpha(surfaceOf(this.screen));
    const colour = `rgba(${MARK_COLOUR.join(", ")}, ${alpha})`;
    if (side === "below") {
      el.style.color = "transparent";
      el.style.textShadow = `0 0 3px ${colour}, 0 0 7px ${colour}`;
      el.style.filter = "";
    } else {
      el.style.color = "black";
      el.style.textShadow = "";
      this.ensureGlowFilter(colour);
      el.style.filter = `url(#${this.glowId_})`;
    }
  }

  /** The halo for text drawn on a canvas: blurred glyph shapes in the mark colour, cut out where the glyphs are. */
  private ensureGlowFilter(colour: string): void {
    const ns = "http://www.w3.org/2000/svg";
    let svg = this.layer_.el.querySelector("svg");
    if (!svg) {
      svg = document.createElementNS(ns, "svg");
      svg.setAttribute("width", "0");
      svg.setAttribute("height", "0");
      svg.style.position = "absolute";
      this.layer_.el.appendChild(svg);
    }
    const filter = document.createElementNS(ns, "filter");
    filter.id = this.glowId_;
    const parts: [string, Record<string, string>][] = [
      ["feGaussianBlur", { in: "SourceAlpha", stdDeviation: "1.5", result: "near" }],
      ["feGaussianBlur", { in: "SourceAlpha", stdDeviation: "3.5", result: "far" }],
      ["feMerge", {}],
      ["feFlood", { "flood-color": colour, result: "tint" }],
      ["feComposite", { in: "tint", in2: "halo", operator: "in", result: "glow" }],
      ["feComposite", { in: "glow", in2: "SourceAlpha", operator: "out" }],
    ];
    for (const [tag, attrs] of parts) {
      const node = document.createElementNS(ns, tag);
      for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
      if (tag === "feMerge") {
        node.setAttribute("result", "halo");
        for (const source of ["near", "far"]) {
          const n = document.createElementNS(ns, "feMergeNode");
          n.setAttribute("in", source);
          node.appendChild(n);
        }
      }
      filter.appendChild(node);
    }
    svg.replaceChildren(filter);
  }
}
