// Which printed paths exist on the host, asked in batches and remembered for a
// while: a pane underlines a path only once the host has said it is there.

export const PRESENT_FRESH_MS = 60_000;
export const MISSING_FRESH_MS = 5_000;
export const GATHER_MS = 150;
export const BATCH_MAX = 64;
export const ENTRIES_MAX = 2_000;

interface Entry {
  exists: boolean;
  at: number;
}

export class PathExistenceCache {
  private readonly entries_ = new Map<string, Entry>();
  private readonly queue_: string[] = [];
  private readonly queued_ = new Set<string>();
  private inFlight_ = new Set<string>();
  private readonly listeners_ = new Set<() => void>();
  private timer_: ReturnType<typeof setTimeout> | undefined;
  private disposed_ = false;

  constructor(
    private readonly pathsExist: (paths: string[]) => Promise<unknown>,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** True or false once the host answered (and the answer is fresh), else undefined. */
  known(path: string): boolean | undefined {
    const entry = this.entries_.get(path);
    return entry && this.fresh(entry) ? entry.exists : undefined;
  }

  want(paths: Iterable<string>): void {
    if (this.disposed_) return;
    for (const path of paths) {
      if (this.queued_.has(path) || this.inFlight_.has(path)) continue;
      const entry = this.entries_.get(path);
      if (entry && this.fresh(entry)) continue;
      this.queued_.add(path);
      this.queue_.push(path);
    }
    if (this.queue_.length > 0) this.schedule();
  }

  onChange(listener: () => void): { dispose(): void } {
    this.listeners_.add(listener);
    return { dispose: () => this.listeners_.delete(listener) };
  }

  dispose(): void {
    this.disposed_ = true;
    clearTimeout(this.timer_);
    this.timer_ = undefined;
    this.listeners_.clear();
  }

  private fresh(entry: Entry): boolean {
    return this.now() - entry.at < (entry.exists ? PRESENT_FRESH_MS : MISSING_FRESH_MS);
  }

  private schedule(): void {
    if (this.timer_ !== undefined || this.disposed_) return;
    this.timer_ = setTimeout(() => {
      this.timer_ = undefined;
      this.gather();
    }, GATHER_MS);
  }

  private gather(): void {
    if (this.disposed_ || this.inFlight_.size > 0 || this.queue_.length === 0) return;
    const batch = this.queue_.splice(0, BATCH_MAX);
    for (const path of batch) this.queued_.delete(path);
    this.inFlight_ = new Set(batch);
    let answer: Promise<unknown>;
    try {
      answer = this.pathsExist(batch);
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (result) => this.settle(batch, Array.isArray(result) ? result : null),
      // A host that cannot tell leaves every path clickable: a wrong link costs a
      // clear error, a missing one hides the path for good.
      () => this.settle(batch, null),
    );
  }

  private settle(batch: string[], answers: unknown[] | null): void {
    this.inFlight_ = new Set();
    if (this.disposed_) return;
    let changed = false;
    const at = this.now();
    batch.forEach((path, i) => {
      const exists = answers === null ? true : answers[i] === true;
      const before = this.entries_.get(path);
      if (!before || before.exists !== exists) changed = true;
      this.entries_.delete(path);
      this.entries_.set(path, { exists, at });
    });
    while (this.entries_.size > ENTRIES_MAX) {
      const oldest = this.entries_.keys().next().value as string;
      this.entries_.delete(oldest);
    }
    if (changed) for (const listener of [...this.listeners_]) listener();
    if (this.queue_.length > 0) this.schedule();
  }
}
