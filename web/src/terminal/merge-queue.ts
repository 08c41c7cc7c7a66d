// Merges the host's replay with the live output pushed meanwhile, by byte
// offset in the session's output stream: nothing written twice, nothing lost.

import { skipUtf8, utf8Length } from "./utf8";

export interface OutputChunk {
  data: string;
  offset: number;
}

export type MergeAnswer = "covered" | "write" | "queued";

export function chunkEnd(chunk: OutputChunk): number {
  return chunk.offset + utf8Length(chunk.data);
}

export class OutputMergeQueue {
  private applied_ = 0;
  private queue_: OutputChunk[] = [];
  private read_ = 0;
  private attached_ = false;
  private queuedChars_ = 0;

  /**
   * `onGap` hears of a chunk that starts past what was applied: the bytes
   * between never reached this page. It is still written (the host's order is
   * trusted), but the screen may lack them, so the pane says so in its log.
   */
  constructor(
    private readonly onCovered: (chunk: OutputChunk, appliedUpTo: number) => void = () => {},
    private readonly onGap: (chunk: OutputChunk, appliedUpTo: number) => void = () => {},
  ) {}

  get appliedUpTo(): number {
    return this.applied_;
  }
  get attached(): boolean {
    return this.attached_;
  }
  get queuedCount(): number {
    return this.queue_.length - this.read_;
  }
  /** Characters of the chunks queued and not yet read. */
  get queuedChars(): number {
    return this.queuedChars_;
  }

  restart(): void {
    this.applied_ = 0;
    this.queue_ = [];
    this.read_ = 0;
    this.attached_ = false;
    this.queuedChars_ = 0;
  }

  /** Drops the chunks not yet read, keeping what was applied; answers how many. */
  dropQueued(): number {
    const dropped = this.queuedCount;
    this.queue_ = [];
    this.read_ = 0;
    this.queuedChars_ = 0;
    return dropped;
  }

  /** A chunk answered "write" may have lost its covered front: write `chunk.data` as it is now. */
  receive(chunk: OutputChunk): MergeAnswer {
    if (!this.attached_) {
      this.queue_.push(chunk);
      this.queuedChars_ += chunk.data.length;
      return "queued";
    }
    if (!this.cutCovered(chunk)) return "covered";
    this.apply(chunk);
    return "write";
  }

  openSnapshot(endOffset: number): void {
    this.applied_ = Math.max(this.applied_, endOffset);
  }

  nextQueued(): OutputChunk | undefined {
    while (this.read_ < this.queue_.length) {
      const chunk = this.queue_[this.read_++];
      this.queuedChars_ -= chunk.data.length;
      if (!this.cutCovered(chunk)) continue;
      this.apply(chunk);
      return chunk;
    }
    this.queue_ = [];
    this.read_ = 0;
    this.queuedChars_ = 0;
    this.attached_ = true;
    return undefined;
  }

  /**
   * Cuts off, in place, the front of a chunk that was already applied (a
   * chunk can straddle the end of a replay or of an earlier chunk): what is
   * left is written. False, after telling `onCovered`, when nothing is left.
   */
  private cutCovered(chunk: OutputChunk): boolean {
    if (chunk.offset >= this.applied_) return true;
    const end = chunkEnd(chunk);
    if (end <= this.applied_) {
      this.onCovered(chunk, this.applied_);
      return false;
    }
    const { rest, cut } = skipUtf8(chunk.data, this.applied_ - chunk.offset);
    if (rest.length === 0) {
      this.onCovered(chunk, this.applied_);
      return false;
    }
    chunk.data = rest;
    chunk.offset += cut;
    return true;
  }

  private apply(chunk: OutputChunk): void {
    if (chunk.offset > this.applied_) this.onGap(chunk, this.applied_);
    this.applied_ = Math.max(this.applied_, chunkEnd(chunk));
  }
}
