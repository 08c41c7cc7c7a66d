// Turning the host's history into ordered terminal work: replay steps, the
// rule that sends costly histories to the worker, and writes cut into pieces
// small enough to keep the window responsive.

import type { Grid, SessionSegment } from "../bridge/types";
import type { FrameReplayer } from "./frame-replayer";

export type ReplayStep = { kind: "resize"; cols: number; rows: number } | { kind: "write"; data: string };

/** Resizes times characters at which a history is rebuilt in the worker. */
export const WORKER_COST = 8 * 1024 * 1024;
export const PIECE_CHARS = 65536;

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

export function writeChunked(replayer: FrameReplayer, text: string, done?: () => void): void {
  const pieces = splitPieces(text);
  pieces.forEach((piece, i) => replayer.write(piece, i === pieces.length - 1 ? done : undefined));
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
