// The ordered writer of every terminal: text and grid changes are applied
// strictly in the order given, each grid change only once the text before it
// has been parsed. A real grid change also puts the cursor's line where the
// program expects it after the terminal's reflow.

import { type EscapeState, EscapeStateTracker } from "./escape-tracker";
import { expectedPlacement, lineFirstRow, scrollUpText, type ScreenLayout } from "./cursor-placement";
import { HOLD, RELEASE } from "./replay";
import {
  formerLines,
  lendLines,
  refillScrollback,
  takeBackUnwritten,
  type FormerLines,
  type LentLines,
} from "./former-lines";
import { fullScrollRegion, plainText, scrollPast } from "./scroll-past";
import { answerWrapMark, resumePendingWrap, wrapPending } from "./pending-wrap";
import type { TermLike } from "./term-like";

/** Queued characters from which lines that would only scroll past the scrollback are looked for. */
export const SCROLL_PAST_FROM = 1024 * 1024;
/** Queued characters from which the terminal draws a frame only every `FRAME_EVERY_MS`. */
export const BEHIND_FROM = 256 * 1024;
export const FRAME_EVERY_MS = 250;
/**
 * Screens of lines up to which the normal screen may grow while lines a reset
 * kept wait for the next one. A screen shown first is a screen or two of
 * lines; a screen that grows past this is taking a flood, which would make
 * new lines for as long as the kept ones wait: they are let go of then.
 */
export const KEPT_WHILE_SCREENS = 4;

/**
 * The frames of a terminal that draws (the page's; the worker's draws
 * nothing). Behind a flood, a frame drawn for every slice of output parsed
 * costs the page more than the parsing (every row moves), so it falls
 * further behind the faster the output comes.
 */
export interface Pacing {
  now(): number;
  /** Calls back once a frame has been drawn. */
  afterFrame(callback: () => void): void;
}

export interface ReplayerOptions {
  scrollPastFrom?: number;
  pacing?: Pacing | null;
}

type Op =
  // `keep`: the lines let go of wait for the next reset (see `reset`).
  | { kind: "reset"; keep: boolean }
  | { kind: "grid"; cols: number; rows: number; done?: (changed: boolean) => void }
  // `after`: where the escape tracker stood once the write was given, for
  // writes given through `write` (the replayer's own are between sequences).
  | { kind: "write"; data: string; live: boolean; done?: () => void; ground?: boolean; after?: EscapeState };

export class FrameReplayer {
  private queue_: Op[] = [];
  private inFlight_ = false;
  private draining_ = false;
  private pending_: { cols: number; rows: number } | null = null;
  private epoch_ = 0;
  private liveChars_ = 0;
  private writeChars_ = 0;
  // Characters to hand over before lines to pass over are looked for again:
  // what was read and found wanting is not read again.
  private readAhead_ = 0;
  private passedOver_ = 0;
  // The lines the last reset let go of, until a flood writes over them or
  // the queue runs dry after a write.
  private former_: FormerLines | null = null;
  private wroteSinceReset_ = false;
  // The lines a reset asked to keep let go of, for the reset after it.
  private kept_: FormerLines | null = null;
  // Kept lines lent to the screen after the next reset, until its writes are parsed.
  private lent_: LentLines | null = null;
  private reused_ = 0;
  // The write the terminal is parsing, and whether it is plain: a plain one
  // changes no scroll region, so lines queued behind it can be passed over.
  private inFlightData_ = "";
  private inFlightPlain_: boolean | undefined;
  // Whether the writes handed so far end outside any escape sequence: only
  // there may a hold be asked or lines be passed over.
  private lastGround_ = true;
  // Where the escape tracker stood after the last write handed to the terminal.
  private handed_: EscapeState = "ground";
  private held_ = false;
  private heldSince_ = 0;
  private frameDue_ = false;
  private readonly scrollPastFrom: number;
  private readonly pacing: Pacing | null;
  readonly escapes = new EscapeStateTracker();

  /** `onReset` runs when a reset reaches the terminal, after the writes before it were parsed. */
  constructor(
    private readonly term: TermLike,
    private readonly onReset: () => void = () => {},
    options: ReplayerOptions = {},
  ) {
    this.scrollPastFrom = options.scrollPastFrom ?? SCROLL_PAST_FROM;
    this.pacing = options.pacing ?? null;
    // Lives as long as the terminal: each terminal has one writer.
    answerWrapMark(term);
  }

  get epoch(): number {
    return this.epoch_;
  }
  get openSequence(): boolean {
    return this.escapes.open;
  }
  get idle(): boolean {
    return !this.inFlight_ && this.queue_.length === 0;
  }
  get queuedOps(): number {
    return this.queue_.length;
  }
  /** Characters of live output queued and not yet handed to the terminal. */
  get queuedLiveChars(): number {
    return this.liveChars_;
  }
  /** Characters never handed to the terminal, as they would only have scrolled past its scrollback. */
  get passedOver(): number {
    return this.passedOver_;
  }
  /** Lines a reset let go of that the writes after a reset wrote over. */
  get reusedLines(): number {
    return this.reused_;
  }

  applyGrid(cols: number, rows: number, done?: (changed: boolean) => void): boolean {
    const current = this.pending_ ?? { cols: this.term.cols, rows: this.term.rows };
    const differs = current.cols !== cols || current.rows !== rows;
    if (differs) this.pending_ = { cols, rows };
    this.push({ kind: "grid", cols, rows, done });
    return differs;
  }

  /** `live` marks output that may be dropped and fetched again when it piles up. */
  write(data: string, done?: () => void, live = false): void {
    this.escapes.feed(data);
    if (live) this.liveChars_ += data.length;
    this.writeChars_ += data.length;
    this.push({ kind: "write", data, live, done, ground: !this.escapes.open, after: this.escapes.state });
    if (this.inFlight_ && this.writeChars_ >= this.scrollPastFrom && this.readAhead_ <= 0) {
      this.passOverScrolledLines();
    }
  }

  /**
   * Queues a reset. With `keepLines`, the writes after it show the screen
   * alone and another reset brings the whole history soon after: the lines
   * this one lets go of are kept until then, and lent to the terminal at the
   * next reset, for its writes to write over rather than make lines of their
   * own (see `lendLines`).
   */
  reset(keepLines = false): void {
    this.queue_ = [];
    this.liveChars_ = 0;
    this.writeChars_ = 0;
    this.readAhead_ = 0;
    this.pending_ = null;
    this.held_ = false;
    this.escapes.reset();
    this.handed_ = "ground";
    this.epoch_++;
    this.push({ kind: "reset", keep: keepLines });
  }

  /**
   * Drops the live writes not yet handed to the terminal (their callbacks are
   * never called). The escape state goes back to where the writes kept leave
   * off: what was dropped is fetched again from there, and a tracker left at
   * the end of the dropped text would call a sequence open that the terminal
   * never began (holding back the drawing's hold around a replay and the
   * passing over of a flood's lines until some later sequence ended).
   */
  dropLiveWrites(): number {
    const before = this.queue_.length;
    this.queue_ = this.queue_.filter((op) => op.kind !== "write" || !op.live);
    let state = this.handed_;
    for (const op of this.queue_) if (op.kind === "write" && op.after) state = op.after;
    this.escapes.restore(state);
    this.liveChars_ = 0;
    this.writeChars_ = this.queue_.reduce((sum, op) => sum + (op.kind === "write" ? op.data.length : 0), 0);
    this.readAhead_ = 0;
    return before - this.queue_.length;
  }

  private push(op: Op): void {
    this.queue_.push(op);
    this.drain();
  }

  private drain(): void {
    if (this.draining_) return;
    this.draining_ = true;
    try {
      while (!this.inFlight_) {
        // Right after a reset the writes are read however short they are:
        // a replay the host cut down to the lines the scrollback keeps
        // still writes over the lines the reset let go of.
        const look = this.writeChars_ >= this.scrollPastFrom || (this.former_ !== null && this.writeChars_ > 0);
        if (look && this.readAhead_ <= 0) this.passOverScrolledLines();
        const op = this.queue_.shift();
        if (!op) {
          this.pending_ = null;
          if (this.wroteSinceReset_) {
            this.former_ = null;
            this.takeBackLent();
          }
          if (this.held_ && this.lastGround_) this.letGo();
          return;
        }
        if (op.kind === "reset") {
          this.lastGround_ = true;
          this.held_ = false;
          this.lent_?.stop();
          this.lent_ = null;
          const current = formerLines(this.term);
          const kept = this.kept_;
          this.kept_ = null;
          this.wroteSinceReset_ = false;
          this.term.reset();
          this.onReset();
          this.former_ = null;
          const most = (kept?.list.length ?? 0) > (current?.list.length ?? 0) ? kept : current;
          // Kept lines are also the former ones: a flood after the screen writes over them.
          if (op.keep) this.kept_ = this.former_ = most;
          else if (kept && most === kept) this.lent_ = lendLines(this.term, kept);
          else this.former_ = current;
        } else if (op.kind === "grid") {
          const changed = op.cols !== this.term.cols || op.rows !== this.term.rows;
          if (changed) {
            // A reflow would wrap the lent lines with the rest.
            this.takeBackLent();
            this.resizeKeepingCursor(op.cols, op.rows);
          }
          op.done?.(changed);
        } else {
          if (this.kept_ && this.term.buffer.normal.length > KEPT_WHILE_SCREENS * this.term.rows) this.kept_ = null;
          if (op.live) this.liveChars_ -= op.data.length;
          this.writeChars_ -= op.data.length;
          this.readAhead_ -= op.data.length;
          const epoch = this.epoch_;
          this.inFlight_ = true;
          this.wroteSinceReset_ = true;
          this.inFlightData_ = op.data;
          this.inFlightPlain_ = undefined;
          if (op.live) this.pace(op.data.length);
          if (op.ground !== undefined) this.lastGround_ = op.ground;
          if (op.after) this.handed_ = op.after;
          this.term.write(op.data, () => {
            this.inFlight_ = false;
            if (epoch === this.epoch_) op.done?.();
            this.drain();
          });
        }
      }
    } finally {
      this.draining_ = false;
    }
  }

  private takeBackLent(): void {
    const lent = this.lent_;
    if (!lent) return;
    this.lent_ = null;
    const unwritten = takeBackUnwritten(this.term, lent);
    this.reused_ += lent.lent - unwritten;
  }

  private resizeKeepingCursor(cols: number, rows: number): void {
    const term = this.term;
    const buffer = term.buffer.active;
    if (buffer.type !== "normal") {
      term.resize(cols, rows);
      return;
    }
    // At the same width the program's pending wrap outlives the change: it
    // goes on printing on the next row, not over the last cell.
    const keepWrap = cols === term.cols && wrapPending(term);
    const layout = screenLayout(term);
    const placement = expectedPlacement(layout, cols, rows);
    const topMarker = placement ? undefined : term.registerMarker(-buffer.cursorY);
    const startMarker = placement
      ? term.registerMarker(lineFirstRow(layout, layout.cursorY) - layout.cursorY)
      : undefined;
    term.resize(cols, rows);
    const texts: string[] = [];
    const after = term.buffer.active;
    if (placement && startMarker && !startMarker.isDisposed && startMarker.line >= 0) {
      let row = after.cursorY;
      const startRow = startMarker.line - after.baseY;
      if (startRow < placement.lineStart) {
        pullScreenDown(term, placement.lineStart - startRow);
        row = term.buffer.active.cursorY;
      } else if (startRow > placement.lineStart) {
        const d = startRow - placement.lineStart;
        texts.push(scrollUpText(d, rows));
        row -= d;
      }
      if (row !== placement.row || term.buffer.active.cursorX !== placement.col) {
        texts.push(`\x1b[${placement.row + 1};${placement.col + 1}H`);
      }
    } else if (topMarker && !topMarker.isDisposed && topMarker.line >= 0) {
      const below = topMarker.line - after.baseY;
      if (below > 0) texts.push(scrollUpText(below, rows));
    }
    topMarker?.dispose();
    startMarker?.dispose();
    const fixes: Op[] = texts.filter((t) => t !== "").map((data) => ({ kind: "write", data, live: false }));
    if (keepWrap) fixes.push({ kind: "write", data: "", live: false, done: () => resumePendingWrap(term) });
    this.writeChars_ += fixes.reduce((sum, op) => sum + (op.kind === "write" ? op.data.length : 0), 0);
    this.queue_.unshift(...fixes);
  }

  /**
   * Before a live write of `chars` is handed over, between sequences: with
   * the output behind, the drawing is held and let go for one frame every
   * `FRAME_EVERY_MS`; once caught up (or the queue empty), let go.
   */
  private pace(chars: number): void {
    const pacing = this.pacing;
    if (!pacing || !this.lastGround_) return;
    const behind = this.writeChars_ + chars >= BEHIND_FROM;
    if (this.held_) {
      if (!behind || pacing.now() - this.heldSince_ >= FRAME_EVERY_MS) this.letGo();
    } else if (behind && !this.frameDue_ && !this.term.modes.synchronizedOutputMode) {
      this.term.write(HOLD);
      this.held_ = true;
      this.heldSince_ = pacing.now();
    }
  }

  private letGo(): void {
    this.term.write(RELEASE);
    this.held_ = false;
    this.frameDue_ = true;
    this.pacing?.afterFrame(() => (this.frameDue_ = false));
  }

  /**
   * With a flood queued, takes off the front of the writes next in line the
   * plain lines that would only scroll past the scrollback (`scrollPast`).
   * Their callbacks are called, in order, as if they had been parsed; so is a
   * cut write's once the rest of it is.
   */
  private passOverScrolledLines(): void {
    const writes: Extract<Op, { kind: "write" }>[] = [];
    for (const op of this.queue_) {
      if (op.kind !== "write") break;
      writes.push(op);
    }
    if (writes.length === 0 || !this.lastGround_) return;
    if (this.inFlight_) {
      this.inFlightPlain_ ??= plainText(this.inFlightData_);
      if (!this.inFlightPlain_) return;
    }
    if (!fullScrollRegion(this.term)) {
      this.readAhead_ = this.writeChars_;
      return;
    }
    const keep = (this.term.options.scrollback ?? 1000) + 2 * this.term.rows;
    const plan = scrollPast(
      writes.map((op) => op.data),
      keep,
      this.scrollPastFrom / 2,
    );
    if (this.former_ && ("writes" in plan || plan.feeds >= keep)) {
      this.reused_ += refillScrollback(this.term, this.former_);
      if (this.kept_ === this.former_) this.kept_ = null;
      this.former_ = null;
    }
    if ("read" in plan) {
      this.readAhead_ = plan.read;
      return;
    }
    const passed = this.queue_.splice(0, plan.writes) as Extract<Op, { kind: "write" }>[];
    let chars = 0;
    for (const op of passed) {
      chars += op.data.length;
      if (op.live) this.liveChars_ -= op.data.length;
      if (op.after) this.handed_ = op.after;
    }
    if (plan.chars > 0) {
      const cut = this.queue_[0] as Extract<Op, { kind: "write" }>;
      this.queue_[0] = { ...cut, data: cut.data.slice(plan.chars) };
      if (cut.live) this.liveChars_ -= plan.chars;
      chars += plan.chars;
    }
    this.writeChars_ -= chars;
    this.passedOver_ += chars;
    if (plan.sync) {
      this.queue_.unshift({ kind: "write", data: plan.sync, live: false, ground: true });
      this.writeChars_ += plan.sync.length;
    }
    // The callbacks of what was passed over, in their place in the order.
    const dones = passed.flatMap((op) => (op.done ? [op.done] : []));
    if (dones.length > 0) {
      this.queue_.unshift({
        kind: "write",
        data: "",
        live: false,
        done: () => dones.forEach((done) => done()),
        ground: true,
      });
    }
  }
}

export function screenLayout(term: TermLike): ScreenLayout {
  const buffer = term.buffer.active;
  const rows = [];
  for (let y = 0; y < term.rows; y++) {
    const line = buffer.getLine(buffer.baseY + y);
    let length = 0;
    if (line) {
      for (let x = Math.min(line.length, term.cols) - 1; x >= 0; x--) {
        const cell = line.getCell(x);
        const chars = cell?.getChars() ?? "";
        if (chars !== "" && chars !== " ") {
          length = x + Math.max(1, cell!.getWidth());
          break;
        }
      }
    }
    rows.push({ length, wrapped: y > 0 && line !== undefined && line.isWrapped });
  }
  return { cols: term.cols, cursorX: buffer.cursorX, cursorY: buffer.cursorY, rows };
}

interface InnerBuffer {
  lines: { length: number; get(i: number): { translateToString(trim: boolean): string } | undefined; pop(): unknown };
  ybase: number;
  ydisp: number;
  y: number;
}

/**
 * Brings scrollback back onto the screen by removing blank lines at its
 * bottom, so a line the reflow pushed up comes down again. Reaches into the
 * terminal's own buffer: the public interface cannot remove lines.
 */
function pullScreenDown(term: TermLike, n: number): void {
  const core = (term as unknown as { _core?: { buffer?: InnerBuffer } })._core;
  const buf = core?.buffer;
  if (!buf || typeof buf.lines?.pop !== "function") return;
  let removed = 0;
  while (removed < n && buf.ybase > 0) {
    const lastIndex = buf.lines.length - 1;
    const last = buf.lines.get(lastIndex);
    if (!last || last.translateToString(true).trim() !== "") break;
    const cursorLine = buf.ybase + buf.y;
    if (lastIndex > cursorLine && buf.y === term.rows - 1) break;
    buf.lines.pop();
    const followed = buf.ydisp === buf.ybase;
    buf.ybase--;
    buf.ydisp = followed ? buf.ybase : Math.min(buf.ydisp, buf.ybase);
    if (lastIndex !== cursorLine) buf.y++;
    removed++;
  }
  if (removed > 0) (term as { refresh?: (start: number, end: number) => void }).refresh?.(0, term.rows - 1);
}
