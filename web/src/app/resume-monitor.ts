// Decides when the resume screen may lift: once the front is ready and the
// page has been free of stalls for a while, or after a cap in any case.

export type ResumeDecision = "cap" | "quiet";

export const RESUME_CAP_MS = 30000;
export const QUIET_MS = 750;
export const STALL_MS = 100;
export const CHECK_MS = 100;

export interface MonitorClock {
  now(): number;
}

/** The decision logic, fed by the observers; pure apart from the clock. */
export class ResumeMonitorCore {
  private readonly started_: number;
  private lastStall_: number;
  private ready_ = false;
  decided: ResumeDecision | null = null;

  constructor(private readonly clock: MonitorClock) {
    this.started_ = clock.now();
    // The quiet time counts from the start: nothing before it was watched.
    this.lastStall_ = this.started_;
  }

  get startedAt(): number {
    return this.started_;
  }

  /** A stall of `duration` ms that ended at `endedAt`; shorter than 100 ms is ignored. */
  noteStall(duration: number, endedAt = this.clock.now()): void {
    if (duration >= STALL_MS) this.lastStall_ = Math.max(this.lastStall_, endedAt);
  }

  setReady(ready: boolean): void {
    this.ready_ = ready;
  }

  check(): ResumeDecision | null {
    if (this.decided) return this.decided;
    const now = this.clock.now();
    if (now - this.started_ >= RESUME_CAP_MS) this.decided = "cap";
    else if (this.ready_ && now - this.lastStall_ >= QUIET_MS) this.decided = "quiet";
    return this.decided;
  }
}

/** Runs the monitor in the page: long tasks where reported, animation-frame gaps while visible. */
export function startResumeMonitor(
  isReady: () => boolean,
  decided: (d: ResumeDecision, afterMs: number) => void,
): () => void {
  const clock = { now: () => performance.now() };
  const core = new ResumeMonitorCore(clock);
  let stopped = false;
  let observer: PerformanceObserver | undefined;
  try {
    observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) core.noteStall(entry.duration, entry.startTime + entry.duration);
    });
    observer.observe({ type: "longtask", buffered: false });
  } catch {
    observer = undefined; // no long-task reports: frame gaps alone
  }
  let lastFrame = clock.now();
  let frame = 0;
  const onFrame = (t: number) => {
    if (stopped) return;
    if (!document.hidden) core.noteStall(t - lastFrame, t);
    lastFrame = t;
    frame = requestAnimationFrame(onFrame);
  };
  frame = requestAnimationFrame(onFrame);
  const stop = () => {
    stopped = true;
    observer?.disconnect();
    cancelAnimationFrame(frame);
    clearInterval(timer);
  };
  const timer = setInterval(() => {
    core.setReady(isReady());
    const decision = core.check();
    if (decision) {
      stop();
      decided(decision, Math.round(clock.now() - core.startedAt));
    }
  }, CHECK_MS);
  return stop;
}
