// After a restored screen, a full-screen program is made to redraw by shrinking
// the grid a row and giving it back: the restore may not match its own idea of
// the screen.

import type { Grid } from "../bridge/types";

export interface Nudge {
  grid(cols: number, rows: number): void;
  output(): void;
  cancel(): void;
}

export const IDLE_NUDGE: Nudge = { grid() {}, output() {}, cancel() {} };
export const NUDGE_MS = 300;

export function startNudge(
  send: (grid: Grid) => void,
  cols: number,
  rows: number,
  timers: { set: (fn: () => void, ms: number) => unknown; clear: (t: unknown) => void } = {
    set: (fn, ms) => setTimeout(fn, ms),
    clear: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  },
): Nudge {
  if (rows < 2) return IDLE_NUDGE;
  let ended = false;
  let shrinkSeen = false;
  const end = (restore: boolean) => {
    if (ended) return;
    ended = true;
    timers.clear(timer);
    if (restore) send({ cols, rows });
  };
  send({ cols, rows: rows - 1 });
  const timer = timers.set(() => end(true), NUDGE_MS);
  return {
    grid(c, r) {
      if (ended) return;
      if (c === cols && r === rows - 1) shrinkSeen = true;
      else if (shrinkSeen) end(false);
    },
    output() {
      if (shrinkSeen) end(true);
    },
    cancel() {
      end(false);
    },
  };
}
