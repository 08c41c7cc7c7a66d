// Replays of visible panes run together at once; replays of hidden panes take
// turns through a lock shared by every window of the application, and step
// aside whenever a replay in front runs.

import type { FrontGate } from "./replay";

export interface ReplaySlot {
  ready: Promise<void>;
  readonly front: boolean;
  promote(): void;
  release(): void;
}

export interface LockManagerLike {
  request(name: string, options: { mode: "exclusive"; signal: AbortSignal }, cb: () => Promise<void>): Promise<unknown>;
}

export const REPLAY_LOCK = "quorvane-replay";

export class ReplaySlots implements FrontGate {
  private frontCount_ = 0;
  private parked_: (() => void)[] = [];

  constructor(private readonly locks: () => LockManagerLike | undefined) {}

  frontRunning(): boolean {
    return this.frontCount_ > 0;
  }

  park(continuation: () => void): void {
    this.parked_.push(continuation);
  }

  get runningFront(): number {
    return this.frontCount_;
  }

  private endFront(): void {
    this.frontCount_--;
    if (this.frontCount_ === 0) {
      const parked = this.parked_;
      this.parked_ = [];
      for (const continuation of parked) continuation();
    }
  }

  request(front: boolean): ReplaySlot {
    const locks = this.locks();
    if (!locks) {
      return { ready: Promise.resolve(), front: false, promote() {}, release() {} };
    }
    if (front) {
      this.frontCount_++;
      let released = false;
      return {
        ready: Promise.resolve(),
        front: true,
        promote() {},
        release: () => {
          if (released) return;
          released = true;
          this.endFront();
        },
      };
    }
    let becomeReady!: () => void;
    const ready = new Promise<void>((resolve) => (becomeReady = resolve));
    const abort = new AbortController();
    let granted = false;
    let released = false;
    let tookFront = false;
    let letGo: (() => void) | undefined;
    const slot = {
      ready,
      front: false,
      promote: () => {
        if (granted || released || tookFront) return;
        abort.abort();
        tookFront = true;
        slot.front = true;
        this.frontCount_++;
        becomeReady();
      },
      release: () => {
        if (released) return;
        released = true;
        abort.abort();
        letGo?.();
        if (tookFront) this.endFront();
      },
    };
    locks
      .request(REPLAY_LOCK, { mode: "exclusive", signal: abort.signal }, () => {
        if (granted || released || tookFront) return Promise.resolve();
        granted = true;
        becomeReady();
        return new Promise<void>((resolve) => (letGo = resolve));
      })
      .catch(() => undefined);
    return slot;
  }
}

export const replaySlots = new ReplaySlots(() =>
  typeof navigator !== "undefined" && "locks" in navigator
    ? (navigator.locks as unknown as LockManagerLike)
    : undefined,
);
