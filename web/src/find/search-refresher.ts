// Keeps the find highlights current: after the user scrolls, and for a while
// after that as output arrives, the matches on screen are searched again.

export const REFRESH_DELAY_MS = 80;
export const OUTPUT_WINDOW_MS = 1_500;

export interface RefresherClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: RefresherClock = {
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class SearchRefresher {
  private notedAt_ = -Infinity;
  private timer_: unknown = null;
  private viewport_: { top: number; fromBottom: number } | null = null;
  /** True while the refresher's own search moves the view. */
  private selfScroll_ = false;

  constructor(
    private readonly active: () => boolean,
    private readonly refresh: () => void,
    private readonly clock: RefresherClock = realClock,
  ) {}

  /** A scroll event with the viewport's first line and its distance from the buffer's bottom. */
  scrolled(top: number, fromBottom: number): void {
    const before = this.viewport_;
    this.viewport_ = { top, fromBottom };
    if (this.selfScroll_ || !before) return;
    if (before.top !== top && before.fromBottom !== fromBottom) this.userMoved();
  }

  wheel(): void {
    this.userMoved();
  }

  /** Each parsed write. */
  wrote(): void {
    if (this.clock.now() - this.notedAt_ <= OUTPUT_WINDOW_MS) this.schedule();
  }

  /** Runs the refresher's own search, ignoring the scrolls it causes. */
  quietly(run: () => void): void {
    this.selfScroll_ = true;
    try {
      run();
    } finally {
      this.selfScroll_ = false;
    }
  }

  dispose(): void {
    if (this.timer_ !== null) this.clock.clearTimeout(this.timer_);
    this.timer_ = null;
  }

  private userMoved(): void {
    if (!this.active()) return;
    this.notedAt_ = this.clock.now();
    this.schedule();
  }

  private schedule(): void {
    if (this.timer_ !== null || !this.active()) return;
    this.timer_ = this.clock.setTimeout(() => {
      this.timer_ = null;
      if (this.active()) this.refresh();
    }, REFRESH_DELAY_MS);
  }
}
