// Screens left behind by unmounted panes, so that the next pane of the same
// session starts from them and asks the host only for what came after.

import type { Grid, ResumePosition } from "../bridge/types";

export interface SnapshotEntry extends Grid {
  data: string;
  endOffset: number;
  streamId: string;
}

/** One session's snapshot may hold at most this many characters. */
export const SNAPSHOT_LIMIT = 4 * 1024 * 1024;
/** All snapshots together: hidden sessions must not grow the page without bound. */
export const SNAPSHOT_TOTAL_LIMIT = 64 * 1024 * 1024;

export class ReplaySnapshotCache {
  // Insertion order is age order: a put moves the session to the end.
  private readonly entries_ = new Map<string, SnapshotEntry>();
  private total_ = 0;

  constructor(private readonly totalLimit = SNAPSHOT_TOTAL_LIMIT) {}

  put(sessionId: string, entry: SnapshotEntry): boolean {
    this.forget(sessionId);
    const acceptable =
      entry.endOffset > 0 &&
      entry.streamId !== "" &&
      entry.cols >= 1 &&
      entry.rows >= 1 &&
      entry.data.length <= SNAPSHOT_LIMIT &&
      entry.data.length <= this.totalLimit;
    if (!acceptable) return false;
    while (this.total_ + entry.data.length > this.totalLimit) {
      const oldest = this.entries_.keys().next().value as string;
      this.forget(oldest);
    }
    this.entries_.set(sessionId, entry);
    this.total_ += entry.data.length;
    return true;
  }

  take(sessionId: string): SnapshotEntry | undefined {
    const entry = this.entries_.get(sessionId);
    if (entry) this.forget(sessionId);
    return entry;
  }

  forget(sessionId: string): void {
    const entry = this.entries_.get(sessionId);
    if (!entry) return;
    this.total_ -= entry.data.length;
    this.entries_.delete(sessionId);
  }

  retain(sessionIds: Iterable<string>): void {
    const keep = new Set(sessionIds);
    for (const id of [...this.entries_.keys()]) if (!keep.has(id)) this.forget(id);
  }

  get size(): number {
    return this.entries_.size;
  }
  get totalChars(): number {
    return this.total_;
  }
}

export function resumePositionOf(entry: SnapshotEntry | undefined): ResumePosition | null {
  if (!entry || entry.endOffset <= 0 || entry.streamId === "") return null;
  return { offset: entry.endOffset, streamId: entry.streamId };
}

/** The answer continues the snapshot when it starts where the snapshot ends, on the same stream. */
export function isDelta(position: ResumePosition | null, answer: { startOffset: number; streamId: string }): boolean {
  return (
    position !== null &&
    position.offset > 0 &&
    answer.startOffset === position.offset &&
    answer.streamId === position.streamId
  );
}

/** The page's one cache, shared by every pane. */
export const snapshotCache = new ReplaySnapshotCache();
