// One terminal pane: an xterm.js terminal attached to one host session. It
// rebuilds the session's screen (snapshot, history, live output merged by byte
// offset), sends keystrokes and grid sizes back, and leaves a snapshot behind
// when it goes.

import { Terminal } from "@xterm/xterm";
import { SerializeAddon } from "@xterm/addon-serialize";
import { WebglAddon } from "@xterm/addon-webgl";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DataEvent, Grid, GridEvent, ModeEvent, ResumePosition, SessionSnapshot } from "../bridge/types";
import { catchUpOnInput, typed } from "./catch-up";
import { startHistoryReplay, type HistoryReplay } from "./history-client";
import { classifyInput, osc52Text } from "./input";
import { controlKeySequence, encodeWithModifiers, kittyKeyOf, pageKey, typeAheadKey } from "./keys";
import { layoutMotion, type LayoutMotionTracker } from "./layout-motion";
import { chunkEnd, OutputMergeQueue, type OutputChunk } from "./merge-queue";
import { ModeTracker } from "./mode-tracker";
import { FrameReplayer } from "./frame-replayer";
import { IDLE_NUDGE, startNudge, type Nudge } from "./repaint-nudge";
import { reportedInView } from "./out-of-view";
import { needsWorker, replaySteps, runSteps, writeChunked } from "./replay";
import { replaySlots, type ReplaySlot, type ReplaySlots } from "./replay-slots";
import {
  isDelta,
  resumePositionOf,
  snapshotCache,
  type ReplaySnapshotCache,
  type SnapshotEntry,
} from "./snapshot-cache";
import { snapshotText } from "./snapshot-text";
import {
  applyTerminalTheme,
  BASE_FONT_SIZE,
  installSchemeQuery,
  terminalOptions,
  type AppliedTheme,
  type TerminalScheme,
} from "./theme";
import { installUnicode } from "./unicode";
import { PaneLinks } from "../links/pane-links";
import { PaneFind } from "../find/pane-find";
import { screenPreview, type Preview } from "./preview";
import { utf8Length } from "./utf8";
import { CellCache, contentBox, fittedFontSize, gridFor, initialGrid, rememberCell, type Size } from "./viewport";
import { jumpOffered, PAGE_WISE, ScrollAccumulator, TrackpadDetector, wheelLines } from "./wheel";

export interface PaneProps {
  sessionId: string;
  cwd?: string;
  visible: boolean;
  active: boolean;
  claimOnActivate: boolean;
  pathLinks: boolean;
  highContrast: boolean;
  scheme: TerminalScheme;
  syncDebug: boolean;
  registerKeyboard?: (sessionId: string, handle: { focus(): void; blur(): void; openFind(): void } | null) => void;
  registerPreview?: (sessionId: string, provider: (() => Preview) | null) => void;
  onReplayed?: (sessionId: string) => void;
}

/** How an attachment made again starts: see `TerminalPane.refetch`. */
type RefetchKind = "resume" | "screen" | "whole";

export interface PaneDeps {
  bridge: QuorvaneBridge;
  cache?: ReplaySnapshotCache;
  slots?: ReplaySlots;
  motion?: LayoutMotionTracker;
}

/** Live output queued and not yet parsed past which the pane drops it and fetches it again. */
export const FLOOD_LIMIT = 8 * 1024 * 1024;
const STATS_MS = 5000;

/** How long an attachment waits for the terminal to learn that it is out of view. */
const OUT_OF_VIEW_WAIT_MS = 1000;

/** Panes mounted per session, page-wide: a session is detached only by its last pane. */
const mountedPanes = new Map<string, number>();

/** Panes by session id for the browser tests, only when the test's stand-in asks for them. */
function testRegistry(): Map<string, TerminalPane> | undefined {
  const w = window as unknown as { __quorvaneTestHooks?: boolean; __quorvanePanes?: Map<string, TerminalPane> };
  if (w.__quorvaneTestHooks !== true) return undefined;
  w.__quorvanePanes ??= new Map();
  return w.__quorvanePanes;
}

/**
 * The terminal scrolls by moving a scroll area measured in pixels, and reads
 * a relative scroll from that area's position. After a replay, a resize or a
 * change of font size the area is brought up to date only at the next frame
 * (or the next line scrolled), and a scroll from its stale position lands
 * elsewhere: a swipe right after a replay jumped to the top of the history.
 * The area is measured again and placed at the line in view first (members
 * of the terminal's own, whose version is pinned exactly).
 */
function syncScrollArea(term: Terminal): void {
  type Area = { _sync?: () => void; scrollToLine?: (line: number, immediate: boolean) => void };
  const area = (term as unknown as { _core?: { _viewport?: Area } })._core?._viewport;
  if (!area?._sync || !area.scrollToLine) return;
  area._sync();
  area.scrollToLine(term.buffer.active.viewportY, true);
}

/** Lines per wheel step, asked from the application; shared by every pane. */
const wheelStep = { lines: 3, asked: false };

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}

export class TerminalPane {
  readonly term: Terminal;
  private props_: PaneProps;
  private readonly bridge_: QuorvaneBridge;
  private readonly cache_: ReplaySnapshotCache;
  private readonly slots_: ReplaySlots;
  private readonly motion_: LayoutMotionTracker;
  private readonly replayer_: FrameReplayer;
  private readonly modes_: ModeTracker;
  private readonly serialize_ = new SerializeAddon();
  private readonly merge_: OutputMergeQueue;
  private readonly cells_ = new CellCache();
  private readonly applied_: AppliedTheme = {};
  private readonly disposers_: (() => void)[] = [];
  private readonly screenEl_: HTMLDivElement;
  private readonly overlay_: HTMLDivElement;
  /** The screen as it was, shown while the lines above it are fetched and replayed under it. */
  private readonly still_: HTMLDivElement;
  private stillEpoch_ = 0;
  private settling_ = 0;
  private readonly jump_: HTMLButtonElement;
  private readonly toast_: HTMLDivElement;
  readonly links: PaneLinks;
  readonly find: PaneFind;

  private disposed_ = false;
  private replaying_ = true;
  private streamId_: string | null = null;
  private restorable_: SnapshotEntry | null = null;
  private restoredGrid_: Grid | null = null;
  private hostGrid_: Grid | null = null;
  private slot_: ReplaySlot | null = null;
  private attachSettled_: Promise<void> = Promise.resolve();
  private worker_: HistoryReplay | null = null;
  private nudge_: Nudge = IDLE_NUDGE;
  private replayedOnce_ = false;
  private readonly mountedAt_ = performance.now();
  private recovering_ = false;
  /** Output was dropped while not attached: fetch it again once the queue drains. */
  private refetch_ = false;
  /**
   * The merge queue met output starting past what was applied: the host left
   * output out while this window was behind a flood, and tells where it went.
   */
  private gap_ = false;
  /**
   * The merge queue opened at an offset the host answered. After an attach
   * that failed without an answer every chunk starts past what was applied,
   * and no gap is one the host left out.
   */
  private positioned_ = false;
  /**
   * True while history is parsed: a query in the history was answered when it
   * happened, and answering it again would type into the program.
   */
  private replayingHistory_ = false;
  /** Byte offset of the session's output parsed into the terminal so far. */
  private parsedUpTo_ = 0;
  /**
   * The terminal shows the session's screen without the lines above it: a
   * key typed behind a flood brought the screen back first, so that the
   * program's answer shows at once. The whole history is fetched again once
   * a frame has shown the screen; until then no snapshot is left behind.
   */
  private historyOwed_ = false;
  /**
   * Input was sent since the last attachment made again: the next one, for
   * whatever reason (the application skipping the output that waited for
   * the page, met here as a gap, above all), is a catch-up the user waits
   * on, and shows the screen first.
   */
  private typedSinceRefetch_ = false;
  /** An attachment made again that waits for the writes before it, not yet asked for. */
  private refetchKind_: RefetchKind | null = null;

  // Size announcements.
  private announced_: Grid | null = null;
  private pendingAnnounce_: { claim: boolean } | null = null;

  // Scrolling and the jump-to-end button.
  private readonly trackpad_ = new TrackpadDetector();
  private readonly scroll_ = new ScrollAccumulator();
  private jumpOffered_ = false;
  private jumpIdle_ = false;
  private jumpWokeAt_ = 0;
  private jumpShown_: boolean | null = null;
  private jumpShownIdle_: boolean | null = null;
  private jumpTimer_: ReturnType<typeof setTimeout> | undefined;
  private jumpScrollQueued_ = false;

  // Pastes, in the order of the keys and clicks that asked for them.
  private pasteChain_: Promise<void> = Promise.resolve();
  private clickPasteChain_: Promise<void> = Promise.resolve();
  private toastTimer_: ReturnType<typeof setTimeout> | undefined;
  private toastFrame_ = 0;

  // Presence.
  private pointerDown_: { x: number; y: number; at: number; links: number } | null = null;
  private lastWheelViewed_ = -Infinity;
  private lastScreenDump_ = "";

  constructor(
    private readonly el: HTMLElement,
    props: PaneProps,
    deps: PaneDeps,
  ) {
    this.props_ = props;
    this.bridge_ = deps.bridge;
    this.cache_ = deps.cache ?? snapshotCache;
    this.slots_ = deps.slots ?? replaySlots;
    this.motion_ = deps.motion ?? layoutMotion;

    const box = contentBox(el);
    const grid = initialGrid(box);
    this.term = new Terminal({ ...terminalOptions(props.scheme, props.highContrast), ...(grid ?? {}) });
    const term = this.term;
    this.applied_.schemeId = props.scheme.id;
    const query = installSchemeQuery(term, () => this.props_.scheme.mode);

    this.screenEl_ = document.createElement("div");
    this.screenEl_.className = "terminal-host";
    el.appendChild(this.screenEl_);
    term.open(this.screenEl_);
    try {
      installUnicode(term);
    } catch (error) {
      this.log(`unicode set-up failed: ${errorText(error)}`);
    }
    this.loadRenderer();
    term.loadAddon(this.serialize_);
    this.modes_ = new ModeTracker(term);
    // A reset never passes through the parser, so the tracker would keep the old
    // modes (mouse tracking, a hidden cursor) and a later re-mount would bring
    // them back at a plain prompt. It is cleared when the reset is queued and
    // again when it reaches the terminal, after a write still being parsed.
    this.replayer_ = new FrameReplayer(term, () => this.modes_.clear(), {
      pacing: {
        now: () => performance.now(),
        // Two animation frames: the terminal asks for its own only once it
        // has parsed the let-go, which may be after the next one began.
        afterFrame: (callback) => requestAnimationFrame(() => requestAnimationFrame(callback)),
      },
    });

    this.overlay_ = document.createElement("div");
    this.overlay_.className = "replay-overlay";
    this.overlay_.innerHTML = '<div class="replay-spinner"></div><span>Loading terminal…</span>';
    el.appendChild(this.overlay_);

    this.still_ = document.createElement("div");
    this.still_.className = "replay-still";
    this.still_.setAttribute("aria-hidden", "true");
    el.appendChild(this.still_);

    this.jump_ = document.createElement("button");
    this.jump_.type = "button";
    this.jump_.className = "terminal-scroll-end is-hidden";
    this.jump_.textContent = "↓";
    this.jump_.title = "Jump to the end";
    this.jump_.setAttribute("aria-label", "Jump to the end of the terminal");
    el.appendChild(this.jump_);

    this.toast_ = document.createElement("div");
    this.toast_.className = "terminal-copy-toast";
    this.toast_.textContent = "Copied";
    this.toast_.setAttribute("role", "status");
    this.toast_.setAttribute("aria-live", "polite");
    el.appendChild(this.toast_);

    this.links = new PaneLinks(term, this.screenEl_, this.bridge_, {
      cwd: () => this.props_.cwd,
      pathLinks: () => this.props_.pathLinks,
      copied: () => this.toastAtSelection(),
    });
    this.find = new PaneFind(term, el, {
      scheme: () => this.props_.scheme,
      contrastChanged: () => this.applyTheme(),
    });
    this.disposers_.push(
      () => this.links.dispose(),
      () => this.find.dispose(),
    );

    this.installJump();
    this.installWheel();
    const osc = term.parser.registerOscHandler(52, (data) => {
      this.onOsc52(data);
      return true;
    });
    term.attachCustomKeyEventHandler((e) => this.onKey(e));
    const onContext = (e: MouseEvent) => this.onContextMenu(e);
    this.screenEl_.addEventListener("contextmenu", onContext);

    const resize = new ResizeObserver(() => this.announceOnActivation(false));
    resize.observe(el);
    const onZoomSettled = () => this.announceOnActivation(this.props_.active && document.hasFocus());
    window.addEventListener("quorvane:zoom-settled", onZoomSettled);
    const unsettled = this.motion_.onSettled(() => {
      if (!this.pendingAnnounce_ || !this.props_.visible || !this.merge_.attached) return;
      const { claim } = this.pendingAnnounce_;
      this.pendingAnnounce_ = null;
      this.fitFont();
      this.announce(claim);
    });
    const render = term.onRender(() => {
      this.updateJump();
      if (this.pendingAnnounce_ && this.merge_.attached && this.props_.visible && !this.motion_.moving) {
        const { claim } = this.pendingAnnounce_;
        this.pendingAnnounce_ = null;
        this.announce(claim);
      }
    });
    const scrolled = term.onScroll(() => this.jumpScrolled());
    this.installPresence();
    this.installTypeAhead();

    const onData = term.onData((data) => this.onInput(data));
    const onBinary = term.onBinary((data) => {
      if (this.props_.active) this.send(data, false);
    });

    mountedPanes.set(props.sessionId, (mountedPanes.get(props.sessionId) ?? 0) + 1);
    this.merge_ = new OutputMergeQueue(
      (chunk, upTo) =>
        this.log(
          `out session=${this.id} off=${chunk.offset} len=${utf8Length(chunk.data)} skipped(covered upTo=${upTo})`,
        ),
      (chunk, upTo) => {
        this.gap_ = true;
        this.log(`out session=${this.id} off=${chunk.offset} len=${utf8Length(chunk.data)} gap(from upTo=${upTo})`);
      },
    );
    const subs = [
      this.bridge_.onData((e) => this.onOutput(e)),
      this.bridge_.onGrid((e) => this.onHostGrid(e)),
      this.bridge_.onTuiMode((e) => this.onMode(e)),
    ];

    this.slot_ = this.slots_.request(this.inFront());
    const promote = () => {
      if (this.inFront()) this.slot_?.promote();
    };
    window.addEventListener("focus", promote);
    document.addEventListener("visibilitychange", promote);
    this.disposers_.push(() => {
      window.removeEventListener("focus", promote);
      document.removeEventListener("visibilitychange", promote);
    });
    this.promote_ = promote;

    const stats = setInterval(() => this.stats(), STATS_MS);
    props.registerKeyboard?.(props.sessionId, {
      focus: () => this.focus(),
      blur: () => term.blur(),
      openFind: () => this.openFind(),
    });
    props.registerPreview?.(props.sessionId, () => this.preview());
    this.disposers_.push(
      () => query.dispose(),
      () => osc.dispose(),
      () => this.screenEl_.removeEventListener("contextmenu", onContext),
      () => resize.disconnect(),
      () => window.removeEventListener("quorvane:zoom-settled", onZoomSettled),
      unsettled,
      () => render.dispose(),
      () => scrolled.dispose(),
      () => onData.dispose(),
      () => onBinary.dispose(),
      ...subs,
      () => clearInterval(stats),
      () => clearTimeout(this.jumpTimer_),
      () => clearTimeout(this.toastTimer_),
      () => cancelAnimationFrame(this.toastFrame_),
    );
    this.updateClasses();
    testRegistry()?.set(props.sessionId, this);
    this.attachSettled_ = this.attach().catch(() => undefined);
  }

  private promote_: () => void = () => {};

  get id(): string {
    return this.props_.sessionId;
  }
  get replaying(): boolean {
    return this.replaying_;
  }
  get attached(): boolean {
    return this.merge_.attached;
  }
  /** False while a replay's end is still being put back in view (see `settleAtEnd`). */
  get settled(): boolean {
    return this.settling_ === 0;
  }
  get replayer(): FrameReplayer {
    return this.replayer_;
  }
  get merge(): OutputMergeQueue {
    return this.merge_;
  }
  get modes(): ModeTracker {
    return this.modes_;
  }

  private inFront(): boolean {
    return this.props_.visible && !document.hidden;
  }

  log(line: string): void {
    console.debug(`[QVSync] ${line}`);
    this.bridge_.logDebug(`[QVSync] ${line}`);
  }

  private loadRenderer(): void {
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => webgl.dispose());
      this.term.loadAddon(webgl);
    } catch {
      // The terminal draws with its DOM renderer.
    }
  }

  // ---- Properties -------------------------------------------------------

  update(next: PaneProps): void {
    const prev = this.props_;
    this.props_ = next;
    // Every state carries the theme anew: only a different scheme is applied.
    const schemeChanged = prev.scheme !== next.scheme && JSON.stringify(prev.scheme) !== JSON.stringify(next.scheme);
    if (schemeChanged || prev.highContrast !== next.highContrast) {
      this.applyTheme();
      this.el.style.setProperty("--terminal-bg", next.scheme.background);
      this.find.schemeChanged();
    }
    if (prev.visible !== next.visible || prev.active !== next.active) {
      if (next.visible && !document.hidden) this.promote_();
    }
    if (prev.pathLinks !== next.pathLinks) this.links.pathLinksChanged();
    if (prev.active && !next.active) {
      this.find.dismissFind(false);
      this.term.blur();
    }
    if (!prev.active && next.active) {
      this.announceOnActivation(next.claimOnActivate);
      this.focus();
    }
    if (!prev.claimOnActivate && next.claimOnActivate && next.active && next.visible && !this.replaying_) {
      this.announceOnActivation(true);
    }
    if (prev.visible && !next.visible) {
      void this.attachSettled_.then(() => {
        if (this.disposed_ || this.props_.visible) return;
        this.announced_ = null;
        this.bridge_.releaseSessionViewport(this.id);
      });
    }
    if (!prev.visible && next.visible) {
      requestAnimationFrame(() => {
        if (!this.disposed_) this.announceOnActivation(this.props_.active && this.props_.claimOnActivate);
      });
    }
    this.updateClasses();
  }

  private applyTheme(): void {
    const { scheme, highContrast } = this.props_;
    applyTerminalTheme(this.term, scheme, highContrast || this.find.raisesContrast, this.applied_);
  }

  /** Opens the find bar with the selection as its query (the window's find shortcut). */
  openFind(): void {
    this.find.openFindBar();
  }

  private updateClasses(): void {
    this.el.classList.add("terminal-pane");
    this.el.classList.toggle("is-visible", this.props_.visible);
    this.el.classList.toggle("is-active", this.props_.active);
    this.el.style.setProperty("--terminal-bg", this.props_.scheme.background);
    this.overlay_.classList.toggle("is-hidden", !this.replaying_);
    this.updateJump();
  }

  focus(): void {
    if (this.props_.active && !this.replaying_) this.term.focus();
  }

  // ---- Attachment -------------------------------------------------------

  private async attach(): Promise<void> {
    const slot = this.slot_!;
    // Out of view under the overlay before the first frame, so that the
    // terminal draws nothing of what follows (see `reportedInView`).
    this.setReplaying(true);
    const outOfView = reportedInView(this.screenEl_, OUT_OF_VIEW_WAIT_MS);
    await slot.ready;
    if (this.disposed_) return;
    const waited = Math.round(performance.now() - this.mountedAt_);
    if (waited > 0) this.log(`replay slot session=${this.id} ${slot.front ? "front" : "turn"} after ${waited}ms`);
    await outOfView;
    if (this.disposed_) return;

    const measured = this.measureGrid();
    const grid = measured ?? { cols: this.term.cols, rows: this.term.rows };
    this.announced_ = grid;
    this.merge_.restart();
    this.positioned_ = false;

    this.replayingHistory_ = true;
    const entry = this.cache_.take(this.id);
    let position: ResumePosition | null = null;
    if (entry) {
      this.restorable_ = entry;
      this.restoredGrid_ = { cols: entry.cols, rows: entry.rows };
      // The font is fitted to the snapshot's grid with it, not by the replay
      // after the answer: a change of font size costs the renderer a new glyph
      // atlas, the largest part of a re-mount whose delta is empty.
      this.replayer_.applyGrid(entry.cols, entry.rows, () => this.fitFont());
      // In pieces, like every replay: a snapshot holds up to 4 Mi characters.
      writeChunked(this.replayer_, entry.data);
      this.log(
        `restore session=${this.id} grid=${entry.cols}x${entry.rows} chars=${entry.data.length} upTo=${entry.endOffset}`,
      );
      position = resumePositionOf(entry);
    }
    this.term.blur();
    this.log(
      `attach send session=${this.id} viewport=${grid.cols}x${grid.rows}` +
        (measured ? "" : " (unmeasured - claiming deferred to finishAttachment)"),
    );
    const claim = measured !== null && this.props_.visible && this.props_.active;
    let answer: SessionSnapshot;
    try {
      answer = await this.bridge_.attachSession(this.id, grid.cols, grid.rows, claim, position, this.scrollback());
    } catch (error) {
      // A disposed pane is detached by its unmount once this call has settled.
      if (!this.disposed_) this.attachFailed(error, null);
      return;
    }
    if (this.disposed_) return;
    try {
      await this.replayAnswer(answer, position, entry ?? null);
    } catch (error) {
      if (!this.disposed_) this.attachFailed(error, answer);
    }
  }

  private async replayAnswer(answer: SessionSnapshot, position: ResumePosition | null, entry: SnapshotEntry | null) {
    this.streamId_ = answer.streamId;
    this.restorable_ = null;
    const delta = isDelta(position, answer);
    const segs = answer.segments.map((s) => `${s.cols}x${s.rows}+${s.data.length}`).join(" ");
    const mode = delta
      ? `delta from=${answer.startOffset}`
      : position
        ? `full (asked from=${position.offset})`
        : "full";
    this.log(
      `buffer session=${this.id} ${mode} end=${answer.endOffset} segs=${segs} queued=${this.merge_.queuedCount}`,
    );
    this.openAt(answer.endOffset);

    const seed = delta && entry ? { data: entry.data, cols: entry.cols, rows: entry.rows } : null;
    const start = { cols: this.term.cols, rows: this.term.rows };
    if (needsWorker(answer.segments, seed ?? start)) {
      const started = performance.now();
      this.worker_ = startHistoryReplay({ seed, start, segments: answer.segments });
      const result = await this.worker_.done;
      this.worker_ = null;
      if (this.disposed_) return;
      if (result.ok) {
        this.log(
          `replay worker session=${this.id} ${result.cols}x${result.rows} chars=${result.data.length} in ${Math.round(performance.now() - started)}ms`,
        );
        this.resetTerminal();
        this.replayer_.applyGrid(result.cols, result.rows);
        await new Promise<void>((resolve) => writeChunked(this.replayer_, result.data, resolve));
        this.parsedUpTo_ = answer.endOffset;
        this.finishReplay();
        return;
      }
      this.log(`replay worker session=${this.id} not used: ${result.reason}`);
    }
    if (!delta) {
      // The answer's text was parsed in this task, which is long enough with
      // megabytes: the reset and the first grid change wait for the next one.
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (this.disposed_) return;
      this.resetTerminal();
    }
    const steps = replaySteps(answer.segments, delta ? { cols: 0, rows: 0 } : start);
    await new Promise<void>((resolve) =>
      runSteps(this.replayer_, steps, {
        alive: () => !this.disposed_,
        background: () => !(this.slot_?.front ?? true),
        // Out of view under the overlay: the font is fitted once, when it is done.
        applyZoom: () => {},
        done: resolve,
        gate: this.slots_,
      }),
    );
    if (this.disposed_) return;
    this.parsedUpTo_ = answer.endOffset;
    this.finishReplay();
  }

  /**
   * Every reset also forgets the tracked modes (see the replayer's reset
   * hook). `keepLines` when the whole history follows with another reset.
   */
  private resetTerminal(keepLines = false): void {
    this.replayer_.reset(keepLines);
    this.modes_.clear();
  }

  private attachFailed(error: unknown, answer: SessionSnapshot | null): void {
    const text = errorText(error);
    this.replayingHistory_ = false;
    this.log(`attach session=${this.id} failed: ${text}`);
    // A restored snapshot stays restorable: the unmount puts it back, and the
    // next pane asks the host for what came after it.
    // Live output goes on: the queue opens at the answer's end (when one came) and drains.
    if (answer) this.openAt(answer.endOffset);
    this.replayer_.write(`\r\n\x1b[31mCould not attach terminal: ${text}\x1b[0m\r\n`);
    this.drainQueue(() => this.finishAttachment());
  }

  private finishReplay(): void {
    this.replayingHistory_ = false;
    if (this.hostGrid_) this.replayer_.applyGrid(this.hostGrid_.cols, this.hostGrid_.rows);
    this.fitFont();
    this.drainQueue(() => this.finishAttachment());
  }

  /**
   * Hands the output queued during a replay to the terminal at once, so that
   * lines of a flood queued behind a replay can be passed over as live ones
   * are; `done` runs once it is parsed.
   */
  private drainQueue(done: () => void): void {
    if (this.disposed_) return;
    for (let chunk = this.merge_.nextQueued(); chunk; chunk = this.merge_.nextQueued()) {
      if (this.takeGap()) {
        // What lies before this chunk never came: fetch from what was parsed.
        done();
        this.refetch_ = false;
        this.refetch(0, this.catchUpKind());
        return;
      }
      this.log(
        `pend session=${this.id} off=${chunk.offset} len=${utf8Length(chunk.data)} upTo=${this.merge_.appliedUpTo}`,
      );
      const end = chunkEnd(chunk);
      this.replayer_.write(chunk.data, () => (this.parsedUpTo_ = end), true);
    }
    this.replayer_.write("", () => {
      done();
      if (this.refetch_ && !this.disposed_) {
        this.refetch_ = false;
        this.refetch(0, this.catchUpKind());
      }
    });
  }

  private finishAttachment(): void {
    if (this.disposed_) return;
    this.slot_?.release();
    if (!this.replayedOnce_) {
      this.replayedOnce_ = true;
      this.props_.onReplayed?.(this.id);
    }
    this.setReplaying(false);
    this.settleAtEnd();
    this.focus();
    if (this.hostGrid_) this.replayer_.applyGrid(this.hostGrid_.cols, this.hostGrid_.rows);
    const claim = this.props_.active && this.props_.claimOnActivate;
    this.announceOnActivation(claim);
    const restored = this.restoredGrid_;
    if (
      restored &&
      restored.cols === this.term.cols &&
      restored.rows === this.term.rows &&
      claim &&
      this.term.rows >= 2
    ) {
      const { cols, rows } = this.term;
      this.log(`repaint session=${this.id} ${cols}x${rows} -> ${cols}x${rows - 1} -> ${cols}x${rows}`);
      this.nudge_.cancel();
      this.nudge_ = startNudge((g) => this.announce(true, g), cols, rows);
    }
  }

  /**
   * Puts a copy of the screen over the terminal, in its place and cell size,
   * and moves the terminal out of view: a replay of the whole history there
   * neither blanks what the user was reading nor draws frames.
   */
  private showStill(): void {
    const pane = this.el.getBoundingClientRect();
    const screen = this.screenEl_.getBoundingClientRect();
    if (screen.height <= 0 || this.term.rows <= 0) return;
    // The terminal's own text, escaped by the serializer, in rows of divs.
    this.still_.innerHTML = this.serialize_.serializeAsHTML({ scrollback: 0, includeGlobalBackground: true });
    Object.assign(this.still_.style, {
      left: `${screen.left - pane.left}px`,
      top: `${screen.top - pane.top}px`,
      width: `${screen.width}px`,
      height: `${screen.height}px`,
      lineHeight: `${screen.height / this.term.rows}px`,
    });
    ++this.stillEpoch_;
    this.el.classList.add("is-refilling", "has-still");
  }

  /**
   * A replay out of view ends at the end of the history, but the terminal's
   * renderer puts off the replay's resizes until it is in view again, and a
   * scroll area synced meanwhile from the stale size moved the view a row or
   * more above the end (the prompt's row out of sight). Once the terminal is
   * back in view and has drawn, the view goes back to the end, unless the
   * user scrolled meanwhile.
   */
  private settleAtEnd(): void {
    this.settling_++;
    let scrolled = false;
    const onWheel = () => (scrolled = true);
    this.screenEl_.addEventListener("wheel", onWheel, { capture: true, passive: true });
    void reportedInView(this.screenEl_, OUT_OF_VIEW_WAIT_MS).then(() =>
      requestAnimationFrame(() => {
        this.settling_--;
        this.screenEl_.removeEventListener("wheel", onWheel, { capture: true });
        const b = this.term.buffer.active;
        if (this.disposed_ || scrolled || b.viewportY === b.baseY) return;
        this.log(`settle session=${this.id} view ${b.viewportY} -> end ${b.baseY}`);
        syncScrollArea(this.term);
        this.term.scrollToBottom();
        this.updateJump();
      }),
    );
  }

  /**
   * Brings the terminal back into view, and takes the copy away once it has
   * drawn there: a terminal out of view learns that it is in view again, and
   * paints, only at a later frame.
   */
  private hideStill(): void {
    if (!this.el.classList.contains("is-refilling")) return;
    this.el.classList.remove("is-refilling");
    this.settleAtEnd();
    this.term.refresh(0, this.term.rows - 1);
    const shown = ++this.stillEpoch_;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (shown !== this.stillEpoch_) return;
        this.el.classList.remove("has-still");
        this.still_.replaceChildren();
      }),
    );
  }

  private setReplaying(on: boolean): void {
    this.replaying_ = on;
    this.el.classList.toggle("is-replaying", on);
    this.overlay_.classList.toggle("is-hidden", !on);
    this.updateJump();
  }

  // ---- Live output ------------------------------------------------------

  private onOutput(e: DataEvent): void {
    if (e.sessionId !== this.id || this.disposed_) return;
    const chunk: OutputChunk = { data: e.data, offset: e.offset };
    const answer = this.merge_.receive(chunk);
    if (answer === "queued" && this.merge_.queuedChars > FLOOD_LIMIT) {
      // Output piles up while a replay runs: the same bound as for live writes.
      const dropped = this.merge_.dropQueued();
      this.refetch_ = true;
      this.log(`flood session=${this.id} dropped=${dropped} while replaying`);
    }
    if (answer !== "write") return;
    if (this.takeGap()) {
      // Writing this chunk would show its bytes without the ones before it.
      // What is queued before it comes again with the attachment, so it is
      // not parsed first: behind a flood that would be megabytes.
      this.refetch(this.replayer_.dropLiveWrites(), this.catchUpKind());
      return;
    }
    const end = chunkEnd(chunk);
    this.replayer_.write(chunk.data, () => (this.parsedUpTo_ = end), true);
    this.nudge_.output();
    if (this.replayer_.queuedLiveChars > FLOOD_LIMIT && !this.recovering_) this.recoverFromFlood();
  }

  /** The lines the terminal keeps above its screen, which the host's whole replays need not go past. */
  private scrollback(): number | null {
    return this.term.options.scrollback ?? null;
  }

  private openAt(endOffset: number): void {
    this.merge_.openSnapshot(endOffset);
    this.positioned_ = true;
  }

  private takeGap(): boolean {
    const gap = this.gap_ && this.positioned_;
    this.gap_ = false;
    return gap;
  }

  /**
   * Output arrives faster than the terminal parses it: rather than queue it
   * without bound, drop what is queued and ask the host for it again from
   * where parsing got to.
   */
  private recoverFromFlood(): void {
    this.refetch(this.replayer_.dropLiveWrites(), this.catchUpKind());
  }

  /** How live output dropped is fetched again: the screen first when someone waits on an answer. */
  private catchUpKind(): RefetchKind {
    return this.typedSinceRefetch_ ? "screen" : "resume";
  }

  /**
   * Attaches again, once the writes before are parsed: by default from the
   * offset parsed so far; "screen" asks for the screen alone (the lines above
   * it follow with a "whole" attachment, which asks for everything).
   */
  private refetch(dropped: number, kind: RefetchKind = "resume"): void {
    this.recovering_ = true;
    this.typedSinceRefetch_ = false;
    this.refetchKind_ = kind;
    this.merge_.restart();
    this.positioned_ = false;
    this.replayer_.write("", () => {
      if (this.disposed_) return;
      // Input sent meanwhile may have made it a catch-up.
      kind = this.refetchKind_ ?? kind;
      this.refetchKind_ = null;
      const from = this.streamId_ && kind === "resume" ? { offset: this.parsedUpTo_, streamId: this.streamId_ } : null;
      this.log(
        `flood session=${this.id} dropped=${dropped} attach again ${kind === "resume" ? `from=${this.parsedUpTo_}` : kind} passed=${this.replayer_.passedOver} reused=${this.replayer_.reusedLines}`,
      );
      void this.reattach(from, kind === "screen");
    });
  }

  /** Fetches the history a screen-first catch-up left out, once a frame has shown the screen. */
  private fetchOwedHistory(): void {
    if (!this.historyOwed_ || this.recovering_ || this.disposed_) return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (!this.historyOwed_ || this.recovering_ || this.disposed_ || !this.merge_.attached) return;
        this.refetch(0, "whole");
      }),
    );
  }

  private async reattach(from: ResumePosition | null, screenOnly = false): Promise<void> {
    const grid = this.announced_ ?? { cols: this.term.cols, rows: this.term.rows };
    const asked = performance.now();
    let answered = asked;
    let replayed = asked;
    try {
      const answer = await this.bridge_.attachSession(
        this.id,
        grid.cols,
        grid.rows,
        false,
        from,
        screenOnly ? 0 : this.scrollback(),
      );
      if (this.disposed_) return;
      answered = performance.now();
      this.streamId_ = answer.streamId;
      const delta = isDelta(from, answer);
      this.openAt(answer.endOffset);
      this.replayingHistory_ = true;
      if (!delta) {
        // The lines above a screen already shown: the screen stays in view,
        // still, while the whole history replays out of view under it.
        if (this.historyOwed_ && !screenOnly) this.showStill();
        // The screen alone, then the whole history under a still copy of it:
        // the lines let go of here are written over again there.
        this.resetTerminal(screenOnly);
        this.historyOwed_ = screenOnly;
      }
      const steps = replaySteps(
        answer.segments,
        delta ? { cols: 0, rows: 0 } : { cols: this.term.cols, rows: this.term.rows },
      );
      await new Promise<void>((resolve) =>
        runSteps(this.replayer_, steps, {
          alive: () => !this.disposed_,
          background: () => false,
          applyZoom: () => this.fitFont(),
          done: resolve,
          gate: this.slots_,
        }),
      );
      this.parsedUpTo_ = answer.endOffset;
      replayed = performance.now();
    } catch (error) {
      if (this.disposed_) return;
      this.log(`attach session=${this.id} failed: ${errorText(error)}`);
    }
    this.replayingHistory_ = false;
    this.drainQueue(() => {
      this.recovering_ = false;
      this.hideStill();
      // Where a catch-up's time went: the host's answer, its replay, and what queued meanwhile.
      const ms = (start: number, end: number) => Math.round(end - start);
      this.log(
        `caught up session=${this.id}${screenOnly ? " (screen first)" : ""} answered in ${ms(asked, answered)}ms replayed in ${ms(answered, replayed)}ms drained in ${ms(replayed, performance.now())}ms`,
      );
      this.fetchOwedHistory();
    });
  }

  private onHostGrid(e: GridEvent): void {
    if (e.sessionId !== this.id || this.disposed_) return;
    this.hostGrid_ = { cols: e.cols, rows: e.rows };
    // Another client's size moves the text under an open path menu.
    const announced = this.announced_;
    if (!announced || announced.cols !== e.cols || announced.rows !== e.rows) this.links.closeMenu();
    this.nudge_.grid(e.cols, e.rows);
    if (this.merge_.attached) {
      this.replayer_.applyGrid(e.cols, e.rows, (changed) => {
        if (changed) this.fitFont();
      });
    }
  }

  private onMode(e: ModeEvent): void {
    if (e.sessionId !== this.id) return;
    this.log(`mode session=${this.id} mode=${JSON.stringify(e.mode)} off=${e.offset}`);
  }

  // ---- Sizes ------------------------------------------------------------

  private fontSize(): number {
    return this.term.options.fontSize ?? BASE_FONT_SIZE;
  }

  measuredCell(): Size | null {
    // The terminal's own cell, by which it lays out its rows. The screen's
    // box follows a resize only once the renderer lays it out, which it can
    // put off (while paused): a cell measured from a stale box made a key
    // pressed during a replay claim a grid of its own for the session.
    const rendered = (
      this.term as unknown as { _core?: { _renderService?: { dimensions?: { css?: { cell?: Size } } } } }
    )._core?._renderService?.dimensions?.css?.cell;
    if (rendered && rendered.width > 0 && rendered.height > 0)
      return { width: rendered.width, height: rendered.height };
    const screen = this.el.querySelector(".xterm-screen");
    if (!screen || this.term.cols < 1 || this.term.rows < 1) return null;
    const box = screen.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return null;
    return { width: box.width / this.term.cols, height: box.height / this.term.rows };
  }

  measureGrid(): Grid | null {
    const box = contentBox(this.el);
    if (!box) return null;
    const measured = this.measuredCell();
    this.cells_.note(this.fontSize(), measured);
    const cell = this.cells_.baseCell(this.fontSize(), measured);
    if (!cell) return null;
    rememberCell(cell);
    return gridFor(box, cell);
  }

  writeSize(): Grid {
    const last = this.announced_;
    if (this.motion_.moving && last && last.cols > 0 && last.rows > 0) return last;
    return this.measureGrid() ?? { cols: this.term.cols, rows: this.term.rows };
  }

  private hold(reason: string, claim: boolean): void {
    const previous = this.pendingAnnounce_;
    const next = { claim: (previous?.claim ?? false) || claim };
    this.pendingAnnounce_ = next;
    if (!previous || previous.claim !== next.claim) {
      this.log(`viewport session=${this.id} held (${reason})${next.claim ? " claim" : ""}`);
    }
  }

  announce(force: boolean, grid?: Grid): void {
    if (this.motion_.moving) return this.hold("layout moving", force);
    const target = grid ?? this.measureGrid();
    if (!target) return this.hold("unmeasured", force);
    const last = this.announced_;
    if (!force && last && last.cols === target.cols && last.rows === target.rows) return;
    this.announced_ = target;
    this.log(`viewport session=${this.id} cols=${target.cols} rows=${target.rows}${force ? " (forced)" : ""}`);
    this.bridge_.resize(this.id, target.cols, target.rows, force);
  }

  announceOnActivation(claim: boolean): void {
    if (!this.props_.visible || this.disposed_) return;
    this.fitFont();
    if (!this.merge_.attached) return this.hold("replaying", claim);
    const pending = this.pendingAnnounce_;
    this.pendingAnnounce_ = null;
    this.announce(claim || (pending?.claim ?? false));
  }

  fitFont(depth = 4): void {
    if (!this.props_.visible || depth <= 0 || this.disposed_) return;
    const last = this.announced_;
    if (last && last.cols === this.term.cols && last.rows === this.term.rows) {
      if (this.fontSize() !== BASE_FONT_SIZE) this.term.options.fontSize = BASE_FONT_SIZE;
      return;
    }
    // The cell at the current size is derived from the base cell: the
    // terminal measures its cells again only some time after a font change,
    // and a stale measurement makes the fit swing back and forth.
    const measured = this.measuredCell();
    this.cells_.note(this.fontSize(), measured);
    const base = this.cells_.baseCell(this.fontSize(), measured);
    const box = contentBox(this.el);
    if (!base || !box) return;
    const factor = this.fontSize() / BASE_FONT_SIZE;
    const cell = { width: base.width * factor, height: base.height * factor };
    const next = fittedFontSize(
      this.fontSize(),
      { cols: this.term.cols, rows: this.term.rows },
      cell,
      box,
      window.devicePixelRatio || 1,
    );
    if (next === null) return;
    this.term.options.fontSize = next;
    requestAnimationFrame(() => this.fitFont(depth - 1));
  }

  // ---- Input ------------------------------------------------------------

  send(data: string, paste: boolean): void {
    const { cols, rows } = this.writeSize();
    this.bridge_.write(this.id, data, cols, rows, paste);
    const backlog = {
      queuedLiveChars: this.replayer_.queuedLiveChars,
      attached: this.merge_.attached,
      recovering: this.recovering_,
    };
    // Typed while output is still to be parsed: its answer is waited on.
    if (typed(data) && (!backlog.attached || backlog.recovering || !this.replayer_.idle)) {
      if (this.refetchKind_ !== null) this.refetchKind_ = "screen";
      else this.typedSinceRefetch_ = true;
    }
    if (catchUpOnInput(data, backlog)) {
      // The program answers this after what is queued: fetch the screen as
      // it is now rather than parse the backlog first.
      this.log(`input session=${this.id} behind=${backlog.queuedLiveChars} skips the backlog`);
      this.refetch(this.replayer_.dropLiveWrites(), "screen");
    }
  }

  private onInput(data: string): void {
    if (this.replayingHistory_) return;
    const out = classifyInput(data, this.props_.active);
    if (out) this.send(out.data, out.paste);
  }

  private kittyFlags(): number {
    const core = (this.term as unknown as { _core?: { coreService?: { kittyKeyboard?: { flags?: number } } } })._core;
    return core?.coreService?.kittyKeyboard?.flags ?? 0;
  }

  /** The terminal's own kitty encoding of a sequence with modifiers. */
  private kittyEncode(sequence: string, mods: { ctrl: boolean; alt: boolean; shift: boolean }): string | null {
    const key = kittyKeyOf(sequence);
    const core = (
      this.term as unknown as {
        _core?: { _keyboardService?: { evaluateKeyDown?(e: KeyboardEvent): { key?: string } } };
      }
    )._core;
    if (!key || !core?._keyboardService?.evaluateKeyDown) return null;
    const event = new KeyboardEvent("keydown", {
      key: key.key,
      code: key.code,
      ctrlKey: mods.ctrl,
      altKey: mods.alt,
      shiftKey: mods.shift,
    });
    const result = core._keyboardService.evaluateKeyDown(event)?.key;
    return result ? result : null;
  }

  private controlV(): string {
    if (this.kittyFlags() > 0) return this.kittyEncode("v", { ctrl: true, alt: false, shift: false }) ?? "\x16";
    return encodeWithModifiers("v", { ctrl: true, alt: false, shift: false }, false);
  }

  private onKey(e: KeyboardEvent): boolean {
    if (!this.props_.active) return false;
    if (e.type !== "keydown") return true;
    const binding = pageKey(e);
    if (binding === "copy") {
      if (!this.term.hasSelection()) return true;
      e.preventDefault();
      if (!e.repeat) {
        this.bridge_.noteSessionViewed(this.id).catch(() => undefined);
        this.copySelection();
      }
      return false;
    }
    if (binding === "zoom") {
      e.preventDefault();
      this.bridge_.noteSessionViewed(this.id).catch(() => undefined);
      return false;
    }
    if (binding === "find") {
      e.preventDefault();
      this.bridge_.noteSessionViewed(this.id).catch(() => undefined);
      return false;
    }
    if (binding === "paste") {
      e.preventDefault();
      this.pasteFromClipboard("key");
      return false;
    }
    // Control+Shift+T and W open and close tabs: the page acts on them, not the program.
    if (e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && /^[tw]$/i.test(e.key)) return false;
    if (e.ctrlKey && this.kittyFlags() > 0) return true;
    const sequence = controlKeySequence(e, this.term.modes.applicationCursorKeysMode);
    if (sequence !== null) {
      e.preventDefault();
      this.send(sequence, false);
      return false;
    }
    return true;
  }

  private pasteFromClipboard(chain: "key" | "click"): void {
    const read = this.bridge_.readClipboard().then(
      (text) => (typeof text === "string" ? text : ""),
      () => "",
    );
    const run = (previous: Promise<void>) =>
      previous.then(() =>
        read.then((text) => {
          if (this.disposed_) return;
          if (text !== "") this.term.paste(text);
          else if (chain === "key") this.send(this.controlV(), false);
        }),
      );
    if (chain === "key") this.pasteChain_ = run(this.pasteChain_);
    else this.clickPasteChain_ = run(this.clickPasteChain_);
  }

  private copySelection(): void {
    const text = this.term.getSelection();
    const at = this.term.getSelectionPosition();
    this.bridge_
      .copyText(text)
      .then(() => {
        if (at) this.showToast(at.start.x + 1, at.start.y + 1);
      })
      .catch(() => undefined);
  }

  /** The copy toast at the selection, when there is one. */
  private toastAtSelection(): void {
    const at = this.term.getSelectionPosition();
    if (at) this.showToast(at.start.x + 1, at.start.y + 1);
  }

  private onContextMenu(e: MouseEvent): void {
    e.preventDefault();
    if (this.term.hasSelection()) {
      const text = this.term.getSelection();
      const at = this.term.getSelectionPosition();
      this.term.clearSelection();
      this.term.focus();
      this.bridge_
        .copyText(text)
        .then(() => {
          if (at) this.showToast(at.start.x + 1, at.start.y + 1);
        })
        .catch(() => undefined);
      this.clickPasteChain_ = this.clickPasteChain_.then(() => {
        if (!this.disposed_ && text !== "") this.term.paste(text);
      });
      return;
    }
    if (this.term.modes.mouseTrackingMode !== "none" && !e.shiftKey) return;
    this.term.focus();
    this.pasteFromClipboard("click");
  }

  private onOsc52(data: string): void {
    if (!this.props_.active || !this.props_.visible || this.replaying_) return;
    const text = osc52Text(data);
    if (text === null) return;
    const b = this.term.buffer.active;
    this.bridge_
      .copyText(text)
      .then(() => this.showToast(b.cursorX + 1, b.baseY + b.cursorY + 1))
      .catch(() => undefined);
  }

  private showToast(col: number, row: number): void {
    const screen = this.el.querySelector(".xterm-screen");
    if (!screen || this.disposed_) return;
    const pane = this.el.getBoundingClientRect();
    const box = screen.getBoundingClientRect();
    const cellW = box.width / this.term.cols;
    const cellH = box.height / this.term.rows;
    const screenRow = Math.min(Math.max(row - 1 - this.term.buffer.active.viewportY, 0), this.term.rows - 1);
    const left = Math.min(Math.max(box.left - pane.left + (col - 1) * cellW, 8), pane.width - 72);
    const top = Math.max(box.top - pane.top + screenRow * cellH - 31, 5);
    this.toast_.style.left = `${left}px`;
    this.toast_.style.top = `${top}px`;
    this.toast_.classList.remove("is-visible");
    clearTimeout(this.toastTimer_);
    cancelAnimationFrame(this.toastFrame_);
    // The hiding time starts when the toast shows: frames wait while the
    // window is hidden or busy, and a timer that ran out first would leave
    // the toast up for good.
    this.toastFrame_ = requestAnimationFrame(() => {
      this.toast_.classList.add("is-visible");
      this.toastTimer_ = setTimeout(() => this.toast_.classList.remove("is-visible"), 900);
    });
  }

  // ---- Scrolling --------------------------------------------------------

  private installWheel(): void {
    if (!wheelStep.asked) {
      wheelStep.asked = true;
      const ask = () =>
        this.bridge_
          .wheelScrollLines()
          .then((n) => {
            if (typeof n === "number" && Number.isFinite(n) && n >= 0) wheelStep.lines = n;
          })
          .catch(() => undefined);
      void ask();
      window.addEventListener("focus", () => void ask());
    }
    const onWheel = (e: WheelEvent) => {
      const term = this.term;
      const legacy = (e as unknown as { wheelDeltaY?: number }).wheelDeltaY;
      if (
        e.ctrlKey ||
        term.buffer.active.type === "alternate" ||
        term.modes.mouseTrackingMode !== "none" ||
        !this.trackpad_.isTrackpad(
          { deltaMode: e.deltaMode, deltaY: e.deltaY, wheelDeltaY: legacy },
          performance.now(),
          wheelStep.lines,
          window.devicePixelRatio || 1,
        )
      ) {
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      const lines = wheelStep.lines === PAGE_WISE ? e.deltaY * term.rows : wheelLines(e, wheelStep.lines, term.rows);
      const b = term.buffer.active;
      const by = this.scroll_.advance(lines, b.viewportY, b.baseY);
      if (by !== 0) {
        syncScrollArea(term);
        term.scrollLines(by);
      }
    };
    this.screenEl_.addEventListener("wheel", onWheel, { capture: true, passive: false });
    this.disposers_.push(() => this.screenEl_.removeEventListener("wheel", onWheel, { capture: true }));
  }

  private installJump(): void {
    const onDown = (e: MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const onClick = () => {
      syncScrollArea(this.term);
      this.term.scrollToBottom();
      this.scroll_.landed = null;
      this.term.focus();
    };
    this.jump_.addEventListener("mousedown", onDown);
    this.jump_.addEventListener("click", onClick);
  }

  /**
   * Checks the jump-to-end button on every scroll and render. Output scrolls
   * the terminal once per line, so this touches the page only when what it
   * shows changes, and keeps a single idle timer.
   */
  /**
   * The terminal reports a scroll for every line output moves up, hundreds of
   * thousands a second behind a flood: the button is checked once after the
   * task that scrolled, which is all its state can tell apart.
   */
  private jumpScrolled(): void {
    if (this.jumpScrollQueued_) return;
    this.jumpScrollQueued_ = true;
    queueMicrotask(() => {
      this.jumpScrollQueued_ = false;
      this.updateJump(true);
    });
  }

  private updateJump(scrolled = false): void {
    if (!this.term || this.disposed_) return;
    const b = this.term.buffer.active;
    const offered = jumpOffered(b.viewportY, b.baseY, this.term.rows);
    if (scrolled || (offered && !this.jumpOffered_)) {
      this.jumpWokeAt_ = performance.now();
      this.jumpIdle_ = false;
      this.armJumpTimer();
    }
    this.jumpOffered_ = offered;
    this.renderJump();
  }

  private armJumpTimer(): void {
    if (this.jumpTimer_ !== undefined) return;
    const check = () => {
      this.jumpTimer_ = undefined;
      const left = this.jumpWokeAt_ + 1500 - performance.now();
      if (left > 0) {
        this.jumpTimer_ = setTimeout(check, left);
        return;
      }
      this.jumpIdle_ = true;
      this.renderJump();
    };
    this.jumpTimer_ = setTimeout(check, 1500);
  }

  private renderJump(): void {
    const shown = this.jumpOffered_ && !this.replaying_;
    const idle = shown && this.jumpIdle_;
    if (this.jumpShown_ === shown && this.jumpShownIdle_ === idle) return;
    this.jumpShown_ = shown;
    this.jumpShownIdle_ = idle;
    this.jump_.classList.toggle("is-hidden", !shown);
    this.jump_.classList.toggle("is-idle", idle);
    this.jump_.tabIndex = shown ? 0 : -1;
    this.jump_.setAttribute("aria-hidden", shown ? "false" : "true");
  }

  // ---- Presence ---------------------------------------------------------

  /**
   * Keys typed while the active pane still replays its history: the terminal
   * takes the focus only once the replay is done, so right after a new tab
   * opens the keys land on the page (or on the pane that was in front) and
   * would be lost. So would keys typed while an attachment made again parses
   * the history, when what the terminal sends is taken for its replies to
   * the history's queries. They go to the session at once, in order.
   */
  private installTypeAhead(): void {
    const onKey = (e: KeyboardEvent) => {
      const replaying = this.replaying_ || this.replayingHistory_;
      if (!replaying || this.disposed_ || !this.props_.active || !this.props_.visible) return;
      if (e.isComposing || !this.typeAheadTarget(e.target)) return;
      const data = typeAheadKey(e);
      if (data === null) return;
      e.preventDefault();
      e.stopPropagation();
      this.send(data, false);
    };
    window.addEventListener("keydown", onKey, true);
    this.disposers_.push(() => window.removeEventListener("keydown", onKey, true));
  }

  /** Where a typed-ahead key may come from: nowhere in particular, or a terminal. */
  private typeAheadTarget(target: EventTarget | null): boolean {
    if (target === null || target === document.body || target === document.documentElement) return true;
    return target instanceof HTMLElement && target.classList.contains("xterm-helper-textarea");
  }

  private installPresence(): void {
    const inside = (target: EventTarget | null) => target instanceof Node && this.screenEl_.contains(target);
    const onDown = (e: PointerEvent) => {
      if (!inside(e.target)) return;
      this.bridge_.noteSessionViewed(this.id).catch(() => undefined);
      this.pointerDown_ = { x: e.clientX, y: e.clientY, at: performance.now(), links: this.links.activations };
    };
    const onClick = (e: MouseEvent) => {
      const down = this.pointerDown_;
      this.pointerDown_ = null;
      if (!down || !inside(e.target) || this.links.activations !== down.links) return;
      const moved = Math.hypot(e.clientX - down.x, e.clientY - down.y);
      if (moved > 12 || performance.now() - down.at > 400 || !this.props_.active || !this.merge_.attached) return;
      const grid = this.measureGrid();
      if (grid && (grid.cols !== this.term.cols || grid.rows !== this.term.rows)) this.announce(true);
    };
    const onActivity = (e: Event) => {
      if (!inside(e.target) || !this.merge_.attached) return;
      const now = performance.now();
      if (now - this.lastWheelViewed_ < 500) return;
      this.lastWheelViewed_ = now;
      this.bridge_.noteSessionViewed(this.id).catch(() => undefined);
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("click", onClick, true);
    this.screenEl_.addEventListener("wheel", onActivity, { passive: true });
    this.screenEl_.addEventListener("touchmove", onActivity, { passive: true });
    this.disposers_.push(() => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("click", onClick, true);
      this.screenEl_.removeEventListener("wheel", onActivity);
      this.screenEl_.removeEventListener("touchmove", onActivity);
    });
  }

  /** The screen for the tab's hover card: nothing while replaying. */
  preview(): Preview {
    if (this.replaying_ || this.disposed_) return { rows: [], background: this.props_.scheme.background };
    return screenPreview(this.term, this.props_.scheme);
  }

  // ---- Statistics -------------------------------------------------------

  /** The screen as text rows, for the statistics line and the tests. */
  screenDump(): string {
    const b = this.term.buffer.active;
    const rows: string[] = [];
    for (let y = 0; y < this.term.rows; y++) {
      const line = b.getLine(b.baseY + y);
      rows.push((line?.isWrapped ? "~" : "|") + (line?.translateToString(true) ?? ""));
    }
    while (rows.length && rows[rows.length - 1] === "|") rows.pop();
    return JSON.stringify({
      grid: `${this.term.cols}x${this.term.rows}`,
      buffer: b.type,
      cursor: [b.cursorX, b.cursorY],
      rows,
    });
  }

  private stats(): void {
    const b = this.term.buffer.active;
    this.log(
      `stats session=${this.id} grid=${this.term.cols}x${this.term.rows} bufferLines=${b.length} baseY=${b.baseY} viewport=${b.viewportY}`,
    );
    if (this.props_.syncDebug && this.props_.visible && this.merge_.attached && this.replayer_.idle) {
      const dump = this.screenDump();
      if (dump !== this.lastScreenDump_) {
        this.lastScreenDump_ = dump;
        this.log(`screen session=${this.id} at=stats upTo=${this.merge_.appliedUpTo} ${dump}`);
      }
    }
  }

  // ---- Unmount ----------------------------------------------------------

  private detachIfLast(): void {
    if ((mountedPanes.get(this.id) ?? 0) === 0) this.bridge_.detachSession(this.id);
  }

  private takeSnapshot(): void {
    const id = this.id;
    if (this.restorable_) {
      this.cache_.put(id, this.restorable_);
      this.log(`snapshot session=${id} kept (restored, never attached)`);
      return;
    }
    if (!this.merge_.attached || !this.replayer_.idle) {
      this.log(`snapshot session=${id} skipped (${this.replayer_.idle ? "not attached" : "writes pending"})`);
      return;
    }
    if (this.historyOwed_) {
      // Resumed from, it would leave the lines above the screen out for good.
      this.log(`snapshot session=${id} skipped (history not fetched again yet)`);
      return;
    }
    const reason = !this.streamId_
      ? "no stream id from the host"
      : this.replayer_.openSequence
        ? "inside an escape sequence"
        : this.modes_.unsafeReason();
    if (reason) {
      this.log(`snapshot session=${id} skipped (${reason})`);
      return;
    }
    try {
      const data = snapshotText(this.serialize_, this.modes_, this.term);
      const upTo = this.merge_.appliedUpTo;
      const saved = this.cache_.put(id, {
        data,
        cols: this.term.cols,
        rows: this.term.rows,
        endOffset: upTo,
        streamId: this.streamId_!,
      });
      this.log(
        `snapshot session=${id} ${saved ? "saved" : "skipped (too large)"} grid=${this.term.cols}x${this.term.rows} chars=${data.length} upTo=${upTo}`,
      );
    } catch (error) {
      this.cache_.forget(id);
      this.log(`snapshot session=${id} failed: ${errorText(error)}`);
    }
  }

  dispose(): void {
    if (this.disposed_) return;
    this.disposed_ = true;
    const id = this.id;
    this.nudge_.cancel();
    this.worker_?.cancel();
    mountedPanes.set(id, Math.max(0, (mountedPanes.get(id) ?? 1) - 1));
    this.slot_?.release();
    for (const dispose of this.disposers_.splice(0)) {
      try {
        dispose();
      } catch {
        // Clean-up goes on.
      }
    }
    this.props_.registerKeyboard?.(id, null);
    this.props_.registerPreview?.(id, null);
    void this.attachSettled_.then(() => this.detachIfLast());
    this.takeSnapshot();
    const registry = testRegistry();
    if (registry?.get(id) === this) registry.delete(id);
    this.modes_.dispose();
    this.term.dispose();
    this.el.replaceChildren();
  }
}

export function mountedPaneCount(sessionId: string): number {
  return mountedPanes.get(sessionId) ?? 0;
}
