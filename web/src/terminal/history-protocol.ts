// The one request and the one answer exchanged with the history worker.

import type { Grid, SessionSegment } from "../bridge/types";

export interface HistoryRequest {
  seed: (Grid & { data: string }) | null;
  start: Grid;
  segments: SessionSegment[];
}

export type HistoryAnswer = ({ ok: true } & Grid & { data: string }) | { ok: false; reason: string };
