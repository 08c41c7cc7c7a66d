// Turning the host's history into ordered terminal work: replay steps, the
// rule that sends costly histories to the worker, and writes cut into pieces
// small enough to keep the window responsive.

import type { Grid, SessionSegment } from "../bridge/types";
import type { FrameReplayer } from "./frame-replayer";

export type ReplayStep = { kind: "resize"; cols: number; rows: number } | { kind: "write"; data: string };

/** Resizes times characters at which a history is rebuilt in the worker. */
export const WORKER_COST = 8 * 1024 * 1024;
export const PIECE_CHARS = 32768;

export function replaySteps(segments: readonly SessionSegment[], start: Grid): ReplayStep[] {
  const steps: ReplayStep[] = [];
  let grid = { cols: start.cols, rows: start.rows };
  for (const segment of segments) {
    if (segment.cols !== grid.cols || segment.rows !== grid.rows) {
      grid = { cols: segment.cols, rows: segment.rows };
      steps.push({ kind: "resize", ...grid });
    }
    if (segment.data !== "") steps.push({ kind: "write", data: segment.data });
  }
  return steps;
}

export function needsWorker(segments: readonly SessionSegment[], start: Grid): boolean {
  const resizes = replaySteps(segments, start).filter((s) => s.kind === "resize").length;
  if (resizes === 0) return false;
  const chars = segments.reduce((sum, s) => sum + s.data.length, 0);
  return resizes * chars >= WORKER_COST;
}

/** Pieces of at most `size` characters, never ending between the halves of a surrogate pair. */
export function splitPieces(text: string, size = PIECE_CHARS): string[] {
  if (text === "") return [""];
  const pieces: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(at + size, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff && end - at > 1) end--;
    pieces.push(text.slice(at, end));
    at = end;
  }
  return pieces;
}

/** Synchronized output on and off: the terminal draws nothing in between. */
export const HOLD = "\x1b[?2026h";
export const RELEASE = "\x1b[?2026l";

/**
 * Writes a replay's text in pieces with the terminal's drawing held: a replay
 * is shown when it is done, and a terminal that draws, or even moves its
 * scroll bar, for every line a replay scrolls spends more on that than on the
 * text (xterm.js does so for each line until its scrollback is full, which
 * after a reset is the first 50,000). The hold is asked again before each
 * piece, as the terminal lets it go by itself after a second, and never
 * between the bytes of a sequence a piece cut.
 */
export function writeChunked(replayer: FrameReplayer, text: string, done?: () => void, size = PIECE_CHARS): void {
  const pieces = splitPieces(text, size);
  for (const piece of pieces) {
    if (!replayer.openSequence) replayer.write(HOLD);
    replayer.write(piece);
  }
  if (!replayer.openSequence) replayer.write(RELEASE);
  replayer.write("", done);
}

/** Background replays wait here while any replay in front runs. */
export interface FrontGate {
  frontRunning(): boolean;
  park(continuation: () => void): void;
}

export interface RunOptions {
  alive: () => boolean;
  background: () => boolean;
  applyZoom: () => void;
  done: () => void;
  gate: FrontGate;
  /** Zero-delay timer; injectable for tests. */
  defer?: (fn: () => void) => void;
}

export function runSteps(replayer: FrameReplayer, steps: readonly ReplayStep[], options: RunOptions): void {
  const defer = options.defer ?? ((fn: () => void) => setTimeout(fn, 0));
  const run = (index: number): void => {
    if (!options.alive()) return;
    if (index >= steps.length) {
      options.done();
      return;
    }
    const step = steps[index];
    const next = () => {
      if (!options.alive()) return;
      defer(() => proceed(index + 1));
    };
    if (step.kind === "resize") {
      replayer.applyGrid(step.cols, step.rows, () => {
        options.applyZoom();
        next();
      });
    } else {
      writeChunked(replayer, step.data, next);
    }
  };
  const proceed = (index: number): void => {
    if (!options.alive()) return;
    if (options.background() && options.gate.frontRunning()) {
      options.gate.park(() => proceed(index));
      return;
    }
    run(index);
  };
  run(0);
}
