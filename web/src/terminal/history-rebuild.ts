// Rebuilds a long history into one screen on a headless terminal: the work the
// history worker does, kept apart from the worker's messaging so it can run
// anywhere.

import { Terminal } from "@xterm/headless";
import { SerializeAddon } from "@xterm/addon-serialize";
import { FrameReplayer } from "./frame-replayer";
import type { HistoryAnswer, HistoryRequest } from "./history-protocol";
import { ModeTracker } from "./mode-tracker";
import { replaySteps } from "./replay";
import { snapshotText } from "./snapshot-text";
import { HEADLESS_OPTIONS } from "./theme";
import { installUnicode } from "./unicode";

export const OPEN_AT_END = "a sequence is open at the end of the journal";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export async function rebuildHistory(request: HistoryRequest): Promise<HistoryAnswer> {
  let term: Terminal | undefined;
  let modes: ModeTracker | undefined;
  try {
    const grid = request.seed ?? request.start;
    term = new Terminal({ ...HEADLESS_OPTIONS, cols: Math.max(1, grid.cols), rows: Math.max(1, grid.rows) });
    installUnicode(term);
    const serialize = new SerializeAddon();
    term.loadAddon(serialize as never);
    const replayer = new FrameReplayer(term);
    modes = new ModeTracker(term);
    let start = request.start;
    if (request.seed) {
      replayer.applyGrid(request.seed.cols, request.seed.rows);
      replayer.write(request.seed.data);
      start = { cols: request.seed.cols, rows: request.seed.rows };
    }
    for (const step of replaySteps(request.segments, start)) {
      if (step.kind === "resize") replayer.applyGrid(step.cols, step.rows);
      else replayer.write(step.data);
    }
    await new Promise<void>((resolve) => replayer.write("", resolve));
    if (replayer.openSequence) return { ok: false, reason: OPEN_AT_END };
    const unsafe = modes.unsafeReason();
    if (unsafe) return { ok: false, reason: unsafe };
    return { ok: true, cols: term.cols, rows: term.rows, data: snapshotText(serialize, modes, term) };
  } catch (error) {
    return { ok: false, reason: errorText(error) };
  } finally {
    modes?.dispose();
    term?.dispose();
  }
}
