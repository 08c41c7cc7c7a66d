// What the window shows of each session's run: the tab's dot and bar, the
// finished-run badges, and the completion notices (their texts, thresholds,
// delivery and the banner stack with its timers).

import type { DesktopState, TerminalSession } from "../bridge/types";

export interface Since<T> {
  value: T;
  since?: string | number;
}

export interface Taskbar {
  state: "clear" | "value" | "error" | "indeterminate" | "paused";
  progress?: number;
}

export interface CompletionNotice {
  noticeId: string;
  sessionId: string;
  projectId: string;
  title?: string;
  startedAt?: string;
  finishedAt?: string;
  body?: string;
}

export type Dot = "error" | "running" | "completed" | "idle";
export type Bar = "full" | "pulse" | "value";
export interface TabIndicator {
  dot?: Dot;
  bar?: Bar;
  fill?: number;
}

function timeOf(t: string | number): number {
  return typeof t === "number" ? t : Date.parse(t);
}

/** A missing time is never newer; anything is newer than a missing time. */
export function isNewer(a: string | number | undefined | null, b: string | number | undefined | null): boolean {
  if (a === undefined || a === null) return false;
  if (b === undefined || b === null) return true;
  const ta = timeOf(a);
  const tb = timeOf(b);
  if (Number.isFinite(ta) && Number.isFinite(tb)) return ta > tb;
  return String(a) > String(b);
}

export function normaliseTaskbar(value: unknown): Taskbar {
  const v = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const states = ["clear", "value", "error", "indeterminate", "paused"];
  const state = states.includes(v.state as string) ? (v.state as Taskbar["state"]) : "clear";
  return typeof v.progress === "number" ? { state, progress: v.progress } : { state };
}

const sameTaskbar = (a: Taskbar, b: Taskbar) => a.state === b.state && a.progress === b.progress;

function merge<T>(map: Map<string, Since<T>>, id: string, entry: Since<T>, same: (a: T, b: T) => boolean) {
  const held = map.get(id);
  if (held && same(held.value, entry.value) && held.since === entry.since) return map;
  return new Map(map).set(id, entry);
}

export const mergeActivity = (map: Map<string, Since<string>>, id: string, activity: string, since?: string | number) =>
  merge(map, id, { value: activity, since }, (a, b) => a === b);

export const mergeTaskbar = (map: Map<string, Since<Taskbar>>, id: string, taskbar: unknown, since?: string | number) =>
  merge(map, id, { value: normaliseTaskbar(taskbar), since }, sameTaskbar);

function rebuild<T>(
  map: Map<string, Since<T>>,
  sessions: readonly TerminalSession[],
  own: (s: TerminalSession) => Since<T>,
  same: (a: T, b: T) => boolean,
  keep: (e: Since<T>) => boolean,
  runningOnly: boolean,
): Map<string, Since<T>> {
  const next = new Map<string, Since<T>>();
  for (const s of sessions) {
    if (runningOnly && s.status === "exited") continue;
    const mine = own(s);
    const held = map.get(s.id);
    const pick = held && isNewer(held.since, mine.since) ? held : mine;
    if (keep(pick)) next.set(s.id, pick);
  }
  if (
    next.size === map.size &&
    [...next].every(([id, e]) => {
      const h = map.get(id);
      return !!h && same(h.value, e.value) && h.since === e.since;
    })
  )
    return map;
  return next;
}

export const rebuildActivity = (map: Map<string, Since<string>>, sessions: readonly TerminalSession[]) =>
  rebuild(
    map,
    sessions,
    (s) => ({ value: typeof s.activity === "string" ? s.activity : "idle", since: s.activitySince }),
    (a, b) => a === b,
    () => true,
    true,
  );

export const rebuildTaskbar = (map: Map<string, Since<Taskbar>>, sessions: readonly TerminalSession[]) =>
  rebuild(
    map,
    sessions,
    (s) => ({ value: normaliseTaskbar(s.taskbar), since: s.taskbarSince }),
    sameTaskbar,
    (e) => e.value.state !== "clear" || (e.since !== undefined && e.since !== null),
    false,
  );

export function sessionActivity(map: Map<string, Since<string>>, session: TerminalSession): string {
  if (session.status === "exited") return "idle";
  return map.get(session.id)?.value ?? (typeof session.activity === "string" ? session.activity : "idle");
}

export function tabIndicator(input: {
  isActive: boolean;
  session: TerminalSession;
  taskbar?: Taskbar;
  activity: string;
  justCompleted: boolean;
}): TabIndicator {
  const { isActive, session, activity, justCompleted } = input;
  if (isActive) return {};
  const taskbar = input.taskbar ?? { state: "clear" };
  const running = session.status !== "exited";
  const code = running ? 0 : typeof session.exitCode === "number" ? session.exitCode : 1;
  const progressing = taskbar.state === "indeterminate" || taskbar.state === "paused" || taskbar.state === "value";
  if (taskbar.state === "error" || (taskbar.state === "clear" && code !== 0)) return { dot: "error" };
  if (justCompleted && progressing) return { dot: "running", bar: "full" };
  if (taskbar.state === "indeterminate") return { dot: "running", bar: "pulse" };
  if (taskbar.state === "paused" || taskbar.state === "value")
    return { dot: "running", bar: "value", fill: taskbar.progress ?? 0 };
  if (!running) return {};
  if (justCompleted) return { dot: "completed", bar: "full" };
  if (activity === "active") return { dot: "running", bar: "pulse" };
  return { dot: "idle", bar: "value", fill: 0 };
}

/** The accessible text of a tab's status dot. */
export function statusText(session: TerminalSession, dot: Dot | undefined): string {
  if (session.status === "exited")
    return `Exited (${typeof session.exitCode === "number" ? session.exitCode : "unknown"})`;
  if (dot === "completed") return "Just finished";
  if (dot === "error") return "Error reported by the program";
  if (dot === "running") return "Running";
  return "Idle";
}

export const unseenRunsText = (n: number) =>
  n === 1
    ? "A run in this project finished while you were elsewhere"
    : `${n} runs in this project finished while you were elsewhere`;
export const badgeText = (n: number) => (n > 9 ? "9+" : String(n));

export function unseenByProject(sessions: readonly TerminalSession[], ids: ReadonlySet<string>): Map<string, number> {
  const counts = new Map<string, number>();
  for (const s of sessions) if (ids.has(s.id)) counts.set(s.projectId, (counts.get(s.projectId) ?? 0) + 1);
  return counts;
}

export const THRESHOLDS: readonly [string, number][] = [
  ["5s", 5000],
  ["8s", 8000],
  ["15s", 15000],
  ["30s", 30000],
  ["1min", 60000],
  ["2min", 120000],
  ["4min", 240000],
  ["8min", 480000],
  ["15min", 900000],
  ["30min", 1800000],
  ["1hr", 3600000],
];
export const DEFAULT_THRESHOLD = 60000;

export function thresholdIndex(ms: unknown): number {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return THRESHOLDS.findIndex(([, v]) => v === DEFAULT_THRESHOLD);
  let best = 0;
  THRESHOLDS.forEach(([, v], i) => {
    if (Math.abs(v - ms) < Math.abs(THRESHOLDS[best][1] - ms)) best = i;
  });
  return best;
}
export const nearestThreshold = (ms: unknown) => THRESHOLDS[thresholdIndex(ms)][1];
export const thresholdLabel = (ms: unknown) => THRESHOLDS[thresholdIndex(ms)][0];

export function durationText(ms: number): string {
  const [unit, size] = ms >= 3600000 ? ["hour", 3600000] : ms >= 60000 ? ["minute", 60000] : ["second", 1000];
  const n = Math.round(ms / (size as number));
  return `${n} ${unit}${n === 1 ? "" : "s"}`;
}

export function noticeSettingTexts(ms: unknown) {
  return {
    row: "Completion notifications",
    on: `A notification shows for a session whose process ran for at least ${durationText(nearestThreshold(ms))}.`,
    off: "Be notified when a terminal's process finishes.",
    slider: "Minimum duration to notify",
    columns: ["Desktop", "Mobile"],
  };
}

export function noticeTitle(notice: CompletionNotice, state: DesktopState | null): string {
  const project = state?.projects.find((p) => p.id === notice.projectId);
  const session = state?.sessions.find((s) => s.id === notice.sessionId);
  const name = (typeof project?.name === "string" ? project.name : "").trim() || "A project";
  const tab = (typeof session?.title === "string" ? session.title : "").trim();
  return tab ? `${name} - ${tab}` : name;
}

export function noticeBody(notice: CompletionNotice): string {
  const title = (notice.title ?? "").trim();
  if (notice.body) {
    const body = notice.body.trim();
    return title && title !== body ? `${title}: ${body}` : body;
  }
  return title ? `${title} finished` : "A process finished";
}

export function noticeDuration(startedAt: unknown, finishedAt: unknown): string {
  const ms = timeOf(finishedAt as string) - timeOf(startedAt as string);
  if (!Number.isFinite(ms) || ms < 0) return "";
  const total = Math.round(ms / 1000);
  const m = Math.floor(total / 60);
  const s = total % 60;
  if (m === 0) return `${s}s`;
  return s === 0 ? `${m}m` : `${m}m ${s}s`;
}

export type Delivery = "ignore" | "banner" | "system";
export function noticeDelivery(input: { enabled: boolean; windowFocused: boolean }): Delivery {
  if (!input.enabled) return "ignore";
  return input.windowFocused ? "banner" : "system";
}

export function noticeEnabled(
  notice: CompletionNotice,
  completionEnabled: boolean,
  settings: { forwardTerminalNotices?: unknown },
): boolean {
  return notice.body ? settings.forwardTerminalNotices === true : completionEnabled;
}

export const BANNER_CAP = 4;
export const BANNER_MS = 8000;
export const BANNER_MIN_RESUME_MS = 2000;
export const BANNER_LEAVE_MS = 380;

export function pushBanner(list: readonly CompletionNotice[], notice: CompletionNotice): CompletionNotice[] {
  if (list.some((n) => n.noticeId === notice.noticeId)) return [...list];
  return [notice, ...list.filter((n) => n.sessionId !== notice.sessionId)].slice(0, BANNER_CAP);
}

export const removeBanner = (list: readonly CompletionNotice[], noticeId: string) =>
  list.filter((n) => n.noticeId !== noticeId);

export interface BannerEntry {
  notice: CompletionNotice;
  leaving: boolean;
}

/** New notices first, then the shown ones (updated when still listed, else leaving). */
export function reconcileBanners(shown: readonly BannerEntry[], notices: readonly CompletionNotice[]): BannerEntry[] {
  const shownIds = new Set(shown.map((e) => e.notice.noticeId));
  const byId = new Map(notices.map((n) => [n.noticeId, n]));
  const fresh = notices.filter((n) => !shownIds.has(n.noticeId)).map((notice) => ({ notice, leaving: false }));
  const rest = shown.map((e) => {
    const now = byId.get(e.notice.noticeId);
    return now ? { notice: now, leaving: false } : { notice: e.notice, leaving: true };
  });
  return [...fresh, ...rest];
}

export interface Clock {
  now(): number;
  setTimeout(cb: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Calls back when the page next draws a frame (after what is mounted now is laid out). */
  nextFrame(cb: () => void): unknown;
  cancelFrame(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => performance.now(),
  setTimeout: (cb, ms) => setTimeout(cb, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  nextFrame: (cb) => requestAnimationFrame(() => cb()),
  cancelFrame: (h) => cancelAnimationFrame(h as number),
};

/**
 * One timer per notice; holds pause it, the last release resumes it with at least 2 s.
 * A banner's time starts with the first frame that draws it, not when it is listed:
 * the chime that comes with a banner may hold the page's thread for many seconds the
 * first time it loads the sound system (seen at 27 s on a loaded machine), and a timer
 * started before that would run out unseen, taking the banner away before it was drawn.
 */
export class BannerTimers {
  private readonly timers_ = new Map<
    string,
    { remaining: number; started: number; handle: unknown; frame: unknown; holds: Set<number> }
  >();

  constructor(
    private readonly duration_: number,
    private readonly onExpire_: (noticeId: string) => void,
    private readonly clock_: Clock = realClock,
  ) {}

  /** Gives every listed notice a timer and cancels those of notices no longer listed. */
  sync(ids: readonly string[]): void {
    for (const [id, t] of this.timers_)
      if (!ids.includes(id)) {
        this.stop(t);
        this.timers_.delete(id);
      }
    for (const id of ids) {
      if (this.timers_.has(id)) continue;
      const entry = {
        remaining: this.duration_,
        started: this.clock_.now(),
        handle: null as unknown,
        frame: null as unknown,
        holds: new Set<number>(),
      };
      entry.frame = this.clock_.nextFrame(() => {
        entry.frame = null;
        entry.started = this.clock_.now();
        entry.handle = this.clock_.setTimeout(() => this.expire(id), entry.remaining);
      });
      this.timers_.set(id, entry);
    }
  }

  hold(id: string, pointerId: number): void {
    const t = this.timers_.get(id);
    if (!t) return;
    if (t.frame !== null) {
      // Held before its first frame: none of its time has run yet.
      this.clock_.cancelFrame(t.frame);
      t.frame = null;
    } else if (t.holds.size === 0) {
      this.clock_.clearTimeout(t.handle);
      t.handle = null;
      t.remaining = Math.max(0, t.remaining - (this.clock_.now() - t.started));
    }
    t.holds.add(pointerId);
  }

  release(id: string, pointerId?: number): void {
    const t = this.timers_.get(id);
    if (!t || t.holds.size === 0) return;
    if (pointerId === undefined) t.holds.clear();
    else t.holds.delete(pointerId);
    if (t.holds.size > 0) return;
    t.remaining = Math.max(BANNER_MIN_RESUME_MS, t.remaining);
    t.started = this.clock_.now();
    t.handle = this.clock_.setTimeout(() => this.expire(id), t.remaining);
  }

  releaseAll(): void {
    for (const id of [...this.timers_.keys()]) this.release(id);
  }

  held(id: string): boolean {
    return (this.timers_.get(id)?.holds.size ?? 0) > 0;
  }

  dispose(): void {
    for (const t of this.timers_.values()) this.stop(t);
    this.timers_.clear();
  }

  private stop(t: { handle: unknown; frame: unknown }): void {
    this.clock_.clearTimeout(t.handle);
    if (t.frame !== null) this.clock_.cancelFrame(t.frame);
  }

  private expire(id: string): void {
    this.timers_.delete(id);
    this.onExpire_(id);
  }
}

/** The old page-only switch: read once and removed; "false" means off. */
export function readLegacyNoticeFlag(store: Pick<Storage, "getItem" | "removeItem"> | undefined): boolean | null {
  try {
    const value = store?.getItem("quorvane-completion-notice") ?? null;
    if (value === null) return null;
    store?.removeItem("quorvane-completion-notice");
    return value !== "false";
  } catch {
    return null;
  }
}
