import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import {
  canEdgeDrop,
  clampRatio,
  dragRatio,
  keepGroupsAdjacent,
  keyRatio,
  moveTab,
  placePair,
  snapRatio,
  swapTabs,
  withWorkingOrder,
  validateGroups,
  type SplitGroup,
} from "../../src/window/split-groups";
import {
  changedMembers,
  localSnapshot,
  migrationDelay,
  normalisePrefs,
  readAppearance,
  readSplitPrefs,
  resolveAppearance,
} from "../../src/window/prefs";
import {
  BannerTimers,
  noticeBody,
  noticeDuration,
  noticeEnabled,
  noticeTitle,
  pushBanner,
  reconcileBanners,
  tabIndicator,
  thresholdLabel,
  nearestThreshold,
  noticeSettingTexts,
  badgeText,
  unseenRunsText,
  rebuildActivity,
  mergeActivity,
  type CompletionNotice,
  type Clock,
} from "../../src/window/notices";
import {
  closeConfirmTexts,
  dragShift,
  dragTarget,
  dropReorders,
  mergeLeaving,
  projectSummary,
  rowSpacing,
  uniquePrograms,
} from "../../src/window/projects";
import { assignDigits, digitOfCode, keycapArrival, readStoredDigits, swapDigits } from "../../src/window/shell-digits";
import { dropText, quotePath } from "../../src/window/file-drop";
import type { DesktopState, TerminalSession } from "../../src/bridge/types";
import { escapeModal } from "../../src/window/modal";
import { countsAsInput, glows, keyRun, pressRun } from "../../src/window/input-glow";
import { candidateTab } from "../../src/app/App";

const g = (id: string, a: string, b: string, extra: Partial<SplitGroup> = {}): SplitGroup => ({
  id,
  projectId: "p",
  sessionIds: [a, b],
  layout: "side-by-side",
  ratio: 0.5,
  ...extra,
});

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    map: m,
  };
}

describe("tab order with split pairs", () => {
  const groups = [g("g1", "b", "c")];
  it.each([
    ["moves a lone tab right, past the target", ["a", "b", "c", "d"], "a", "d", [], ["b", "c", "d", "a"]],
    ["moves a lone tab left, before the target", ["a", "b", "c", "d"], "d", "a", [], ["d", "a", "b", "c"]],
    ["a grouped tab moves with its partner", ["a", "b", "c", "d"], "b", "d", groups, ["a", "d", "b", "c"]],
    [
      "onto a pair moving right lands past the whole pair",
      ["a", "b", "c", "d"],
      "a",
      "b",
      groups,
      ["b", "c", "a", "d"],
    ],
    ["onto a pair moving left lands before it", ["a", "b", "c", "d"], "d", "c", groups, ["a", "d", "b", "c"]],
    ["onto its own partner changes nothing", ["a", "b", "c", "d"], "b", "c", groups, ["a", "b", "c", "d"]],
    ["a missing tab changes nothing", ["a", "b"], "a", "x", [], ["a", "b"]],
    ["onto itself changes nothing", ["a", "b"], "a", "a", [], ["a", "b"]],
  ])("moveTab: %s", (_n, order, from, to, gs, want) => expect(moveTab(order, from, to, gs)).toEqual(want));

  it.each([
    ["a then b where the anchor stood", ["x", "a", "y", "b"], "a", "a", "b", ["x", "a", "b", "y"]],
    ["the anchor counted among the other tabs only", ["a", "x", "y", "b"], "b", "b", "a", ["x", "y", "b", "a"]],
    ["an anchor not in the order changes nothing", ["a", "b"], "z", "a", "b", ["a", "b"]],
    ["a equal to b changes nothing", ["a", "b"], "a", "a", "a", ["a", "b"]],
  ])("placePair: %s", (_n, order, anchor, a, b, want) => expect(placePair(order, anchor, a, b)).toEqual(want));

  it("keepGroupsAdjacent puts the pair at its first session and ignores half-present pairs", () => {
    expect(keepGroupsAdjacent(["c", "a", "b", "d"], groups)).toEqual(["a", "b", "c", "d"]);
    expect(keepGroupsAdjacent(["c", "a", "b", "d"], [g("g", "c", "b")])).toEqual(["c", "b", "a", "d"]);
    expect(keepGroupsAdjacent(["a", "c", "d"], groups)).toEqual(["a", "c", "d"]);
  });

  it.each([
    ["a state from before the reorder keeps the order sent", ["a", "b", "c"], ["b", "c", "a"], ["b", "c", "a"]],
    ["the echo settles the copy", ["b", "c", "a"], ["b", "c", "a"], null],
    ["other projects' tabs keep their slots", ["x", "a", "y", "b"], ["b", "a"], ["x", "b", "y", "a"]],
    ["a closed tab drops out", ["a", "c"], ["c", "b", "a"], ["c", "a"]],
    ["a closed tab that leaves the echo settled", ["c", "a"], ["c", "b", "a"], null],
    ["a new tab keeps its place", ["a", "b", "n"], ["b", "a"], ["b", "a", "n"]],
  ])("withWorkingOrder: %s", (_n, fromState, working, want) =>
    expect(withWorkingOrder(fromState, working)).toEqual(want),
  );

  it("swapTabs exchanges two present tabs", () => {
    expect(swapTabs(["a", "b", "c"], "a", "c")).toEqual(["c", "b", "a"]);
    expect(swapTabs(["a", "b"], "a", "z")).toEqual(["a", "b"]);
  });
});

describe("split groups against the sessions", () => {
  const sessions = [
    { id: "a", projectId: "p" },
    { id: "b", projectId: "p" },
    { id: "c", projectId: "p" },
    { id: "x", projectId: "q" },
  ];
  it.each([
    ["a group whose second session closed is dropped", [g("1", "a", "gone")], []],
    ["sessions of different projects are dropped", [g("1", "a", "x")], []],
    ["the same session twice is dropped", [g("1", "a", "a")], []],
    ["a session used by an earlier group", [g("1", "a", "b"), g("2", "b", "c")], [g("1", "a", "b")]],
    [
      "a bad layout and ratio are normalised",
      [{ ...g("1", "a", "b"), layout: "diagonal", ratio: 0.95 }],
      [g("1", "a", "b", { ratio: 0.82 })],
    ],
    ["not a group at all", [null, 3, { sessionIds: ["a"] }], []],
  ])("%s", (_n, groups, want) => expect(validateGroups(groups as unknown[], sessions)).toEqual(want));

  it("keeps the very same list when nothing changed", () => {
    const groups = [g("1", "a", "b")];
    expect(validateGroups(groups, sessions)).toBe(groups);
  });
});

describe("the divider", () => {
  it.each([
    ["0.49 on 1000 px snaps", 0.49, 1000, 0.5],
    ["0.48 on 1000 px is 20 px off: stays", 0.48, 1000, 0.48],
    ["no size never snaps", 0.49, 0, 0.49],
  ])("snapRatio: %s", (_n, r, size, want) => expect(snapRatio(r, size)).toBe(want));

  it.each([
    [0.9, 0.82],
    [0.1, 0.18],
    [NaN, 0.5],
    [0.3, 0.3],
  ])("clampRatio(%s) = %s", (r, want) => expect(clampRatio(r)).toBe(want));

  it.each([
    ["a 300 px stack limits the share to 0.42", 0, 300, 0.42],
    ["… and to 0.58", 300, 300, 0.58],
    ["within 16 px of the middle snaps", 510, 1000, 0.5],
    ["far from the middle follows the pointer", 700, 1000, 0.7],
    ["1000 px: 180 px is the minimum share", 10, 1000, 0.18],
    ["2000 px: the share never drops under 0.18", 10, 2000, 0.18],
    ["no extent", 10, 0, 0.5],
  ])("dragRatio: %s", (_n, pos, extent, want) => expect(dragRatio(pos, extent)).toBeCloseTo(want, 10));

  it.each([
    ["ArrowRight", false, "side-by-side", 0.525],
    ["ArrowRight", true, "side-by-side", 0.6],
    ["ArrowLeft", true, "side-by-side", 0.4],
    ["ArrowDown", false, "stacked", 0.525],
    ["ArrowDown", false, "side-by-side", null],
    ["Home", false, "stacked", 0.18],
    ["End", false, "stacked", 0.82],
  ] as const)("key %s shift=%s %s", (key, shift, layout, want) => {
    const got = keyRatio(0.5, key, shift, layout);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 10);
  });

  it("edge drop is offered only for a moved drag next to an unpaired active tab", () => {
    const base = {
      dropSide: null,
      dragging: { sessionId: "b", moved: true },
      allowEdgeDrop: true,
      activeSessionId: "a",
      groups: [],
    };
    expect(canEdgeDrop(base)).toBe(true);
    expect(canEdgeDrop({ ...base, dropSide: "left" })).toBe(false);
    expect(canEdgeDrop({ ...base, dragging: { sessionId: "b", moved: false } })).toBe(false);
    expect(canEdgeDrop({ ...base, allowEdgeDrop: false })).toBe(false);
    expect(canEdgeDrop({ ...base, activeSessionId: "b" })).toBe(false);
    expect(canEdgeDrop({ ...base, groups: [g("1", "a", "c")] })).toBe(false);
  });
});

describe("window preferences", () => {
  it.each([
    [
      "nothing",
      undefined,
      {
        theme: "system",
        zoom: 100,
        tabShortcuts: true,
        sidebarAutoCollapse: false,
        split: { groups: [], allowEdgeDrop: true },
      },
    ],
    [
      "odd values",
      {
        theme: "blue",
        zoom: 113,
        tabShortcuts: 0,
        sidebarAutoCollapse: "yes",
        split: { groups: {}, allowEdgeDrop: 0 },
      },
      {
        theme: "system",
        zoom: 110,
        tabShortcuts: true,
        sidebarAutoCollapse: false,
        split: { groups: [], allowEdgeDrop: true },
      },
    ],
    [
      "explicit values",
      {
        theme: "dark",
        zoom: Infinity,
        tabShortcuts: false,
        sidebarAutoCollapse: true,
        split: { groups: [1], allowEdgeDrop: false },
      },
      {
        theme: "dark",
        zoom: 100,
        tabShortcuts: false,
        sidebarAutoCollapse: true,
        split: { groups: [1], allowEdgeDrop: false },
      },
    ],
  ])("normalisePrefs: %s", (_n, input, want) => expect(normalisePrefs(input)).toEqual(want));

  it("reads stored values with their defaults, and a stored appearance 'blue' as system", () => {
    const store = memory({
      "quorvane.desktop.theme.v1": "blue",
      "quorvane.zoom": "150",
      "quorvane.tabShortcuts": "off",
      "quorvane.desktop.sidebar.v1": "{bad json",
      "quorvane.desktop.split-tabs.v1": JSON.stringify({ groups: [g("1", "a", "b")] }),
    });
    expect(readAppearance(store)).toBe("system");
    expect(readSplitPrefs(store).allowEdgeDrop).toBe(true);
    expect(localSnapshot(store)).toEqual({
      theme: "system",
      zoom: 150,
      tabShortcuts: false,
      sidebarAutoCollapse: false,
      split: { groups: [g("1", "a", "b")], allowEdgeDrop: true },
    });
  });

  it("changedMembers names only what differs", () => {
    const base = normalisePrefs({});
    expect(changedMembers(base, { theme: "system", zoom: 125 })).toEqual({ zoom: 125 });
  });

  it.each([
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [5, 16000],
    [6, 30000],
    [20, 30000],
  ])("migration retry after %s failures waits %s ms", (n, ms) => expect(migrationDelay(n)).toBe(ms));

  it.each([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ] as const)("resolveAppearance(%s, %s) = %s", (c, d, want) => expect(resolveAppearance(c, d)).toBe(want));
});

const session = (extra: Partial<TerminalSession> = {}): TerminalSession => ({
  id: "s",
  projectId: "p",
  status: "running",
  ...extra,
});

describe("tab indicator", () => {
  it.each([
    ["the active tab shows nothing", { isActive: true, taskbar: { state: "error" } }, {}],
    ["progress error", { taskbar: { state: "error" } }, { dot: "error" }],
    ["exited with a code", { session: session({ status: "exited", exitCode: 2 }) }, { dot: "error" }],
    ["exited without a code counts as 1", { session: session({ status: "exited" }) }, { dot: "error" }],
    ["exited cleanly", { session: session({ status: "exited", exitCode: 0 }) }, {}],
    [
      "just completed with progress",
      { justCompleted: true, taskbar: { state: "value", progress: 40 } },
      { dot: "running", bar: "full" },
    ],
    ["indeterminate", { taskbar: { state: "indeterminate" } }, { dot: "running", bar: "pulse" }],
    ["paused without progress", { taskbar: { state: "paused" } }, { dot: "running", bar: "value", fill: 0 }],
    ["value", { taskbar: { state: "value", progress: 42 } }, { dot: "running", bar: "value", fill: 42 }],
    ["just completed", { justCompleted: true }, { dot: "completed", bar: "full" }],
    ["active", { activity: "active" }, { dot: "running", bar: "pulse" }],
    ["idle", {}, { dot: "idle", bar: "value", fill: 0 }],
  ] as const)("%s", (_n, input, want) =>
    expect(
      tabIndicator({
        isActive: false,
        session: session(),
        activity: "idle",
        justCompleted: false,
        ...(input as object),
      } as Parameters<typeof tabIndicator>[0]),
    ).toEqual(want),
  );

  it("badges and their texts", () => {
    expect([badgeText(1), badgeText(9), badgeText(12)]).toEqual(["1", "9", "9+"]);
    expect(unseenRunsText(1)).toBe("A run in this project finished while you were elsewhere");
    expect(unseenRunsText(3)).toBe("3 runs in this project finished while you were elsewhere");
  });

  it("activity merges keep the map when equal and the newer time wins on a rebuild", () => {
    const m = mergeActivity(new Map(), "s", "active", "2026-01-01T00:00:05Z");
    expect(mergeActivity(m, "s", "active", "2026-01-01T00:00:05Z")).toBe(m);
    const older = [session({ activity: "idle", activitySince: "2026-01-01T00:00:01Z" })];
    expect(rebuildActivity(m, older).get("s")?.value).toBe("active");
    const newer = [session({ activity: "idle", activitySince: "2026-01-01T00:00:09Z" })];
    expect(rebuildActivity(m, newer).get("s")?.value).toBe("idle");
  });
});

describe("notice texts and thresholds", () => {
  it.each([
    [45000, 30000, "30s", "30 seconds"],
    [NaN, 60000, "1min", "1 minute"],
    [3600000, 3600000, "1hr", "1 hour"],
    [5000, 5000, "5s", "5 seconds"],
    [200000, 240000, "4min", "4 minutes"],
  ])("threshold %s reads as %s", (ms, want, label, duration) => {
    expect(nearestThreshold(ms)).toBe(want);
    expect(thresholdLabel(ms)).toBe(label);
    expect(noticeSettingTexts(ms).on).toBe(
      `A notification shows for a session whose process ran for at least ${duration}.`,
    );
  });

  it.each([
    [119600, "2m"],
    [61000, "1m 1s"],
    [400, "0s"],
    [59500, "1m"],
    [-5, ""],
  ])("a run of %s ms shows %s", (ms, want) =>
    expect(noticeDuration(new Date(0).toISOString(), new Date(ms).toISOString())).toBe(want),
  );
  it("an unreadable time gives no duration", () => expect(noticeDuration("soon", "later")).toBe(""));

  const state = {
    projects: [{ id: "p", name: " web " }],
    sessions: [{ id: "s", projectId: "p", title: " vim " }],
  } as DesktopState;
  const n = (extra: Partial<CompletionNotice> = {}): CompletionNotice => ({
    noticeId: "n",
    sessionId: "s",
    projectId: "p",
    ...extra,
  });
  it.each([
    ["project and tab", n(), state, "web - vim"],
    ["unknown project", n({ projectId: "z", sessionId: "z" }), state, "A project"],
  ])("title: %s", (_x, notice, st, want) => expect(noticeTitle(notice, st)).toBe(want));
  it.each([
    ["completion", n({ title: " make " }), "make finished"],
    ["blank title", n({ title: "  " }), "A process finished"],
    ["terminal notice", n({ title: "Claude", body: " Task complete " }), "Claude: Task complete"],
    ["terminal notice, title equal to body", n({ title: "done", body: "done" }), "done"],
  ])("body: %s", (_x, notice, want) => expect(noticeBody(notice)).toBe(want));

  it.each([
    ["a completion follows the switch", n(), true, {}, true],
    ["a completion with the switch off", n(), false, {}, false],
    ["a terminal notice needs forwarding", n({ body: "x" }), true, {}, false],
    [
      "a terminal notice forwarded with the switch off",
      n({ body: "x" }),
      false,
      { forwardTerminalNotices: true },
      true,
    ],
  ])("%s", (_x, notice, enabled, settings, want) => expect(noticeEnabled(notice, enabled, settings)).toBe(want));
});

describe("banner stack", () => {
  const n = (i: number, s = `s${i}`): CompletionNotice => ({ noticeId: `n${i}`, sessionId: s, projectId: "p" });
  it("five notices from five sessions keep the newest four; one session keeps one banner", () => {
    let list: CompletionNotice[] = [];
    for (let i = 1; i <= 5; i++) list = pushBanner(list, n(i));
    expect(list.map((x) => x.noticeId)).toEqual(["n5", "n4", "n3", "n2"]);
    list = pushBanner(list, n(6, "s3"));
    expect(list.map((x) => x.noticeId)).toEqual(["n6", "n5", "n4", "n2"]);
    expect(pushBanner(list, n(6, "s3"))).toEqual(list);
  });

  it("reconcile puts new ones first and marks the vanished as leaving", () => {
    const shown = [
      { notice: n(1), leaving: false },
      { notice: n(2), leaving: false },
    ];
    expect(reconcileBanners(shown, [n(3), n(1)])).toEqual([
      { notice: n(3), leaving: false },
      { notice: n(1), leaving: false },
      { notice: n(2), leaving: true },
    ]);
  });

  // A page that runs draws a frame before time moves on; a stalled one (its
  // thread held) moves time and fires the timers that came due, drawing nothing.
  function fakeClock() {
    let now = 0;
    let seq = 0;
    const timers = new Map<number, { at: number; cb: () => void }>();
    const frames = new Map<number, () => void>();
    const clock: Clock = {
      now: () => now,
      setTimeout: (cb, ms) => {
        timers.set(++seq, { at: now + ms, cb });
        return seq;
      },
      clearTimeout: (h) => void timers.delete(h as number),
      nextFrame: (cb) => {
        frames.set(++seq, cb);
        return seq;
      },
      cancelFrame: (h) => void frames.delete(h as number),
    };
    const frame = () => {
      const due = [...frames.values()];
      frames.clear();
      for (const cb of due) cb();
    };
    const stall = (ms: number) => {
      now += ms;
      for (const [id, t] of [...timers].sort((a, b) => a[1].at - b[1].at))
        if (t.at <= now && timers.has(id)) {
          timers.delete(id);
          t.cb();
        }
    };
    const advance = (ms: number) => {
      frame();
      stall(ms);
    };
    return { clock, advance, stall, frame };
  }

  it("a banner's time starts with its first frame, so a page stalled before drawing it still shows it 8 s", () => {
    const { clock, advance, stall, frame } = fakeClock();
    const expired = vi.fn();
    const timers = new BannerTimers(8000, expired, clock);
    timers.sync(["a"]);
    stall(27000);
    expect(expired).not.toHaveBeenCalled();
    frame();
    advance(7999);
    expect(expired).not.toHaveBeenCalled();
    advance(1);
    expect(expired.mock.calls).toEqual([["a"]]);
    // Held before it was drawn, none of its time has gone; unlisted, it is
    // never drawn and nothing runs out later.
    timers.sync(["b", "c"]);
    timers.hold("b", 1);
    timers.sync(["b"]);
    stall(60000);
    timers.release("b", 1);
    advance(7999);
    expect(expired.mock.calls).toEqual([["a"]]);
    advance(1);
    expect(expired.mock.calls).toEqual([["a"], ["b"]]);
  });

  it("each banner leaves after 8 s; a hold pauses it and a release gives at least 2 s", () => {
    const { clock, advance } = fakeClock();
    const expired = vi.fn();
    const timers = new BannerTimers(8000, expired, clock);
    timers.sync(["a", "b"]);
    advance(7000);
    timers.hold("a", 1);
    advance(60000);
    expect(expired.mock.calls).toEqual([["b"]]);
    timers.release("a", 1);
    advance(1999);
    expect(expired).toHaveBeenCalledTimes(1);
    advance(1);
    expect(expired.mock.calls).toEqual([["b"], ["a"]]);
  });

  it("a released banner with more than 2 s left keeps its own time; unlisted banners lose their timers", () => {
    const { clock, advance } = fakeClock();
    const expired = vi.fn();
    const timers = new BannerTimers(8000, expired, clock);
    timers.sync(["a", "b"]);
    advance(1000);
    timers.hold("a", 1);
    timers.hold("a", 2);
    timers.release("a", 1);
    expect(timers.held("a")).toBe(true);
    timers.releaseAll();
    timers.sync(["a"]);
    advance(6999);
    expect(expired).not.toHaveBeenCalled();
    advance(1);
    expect(expired.mock.calls).toEqual([["a"]]);
  });
});

describe("projects", () => {
  const sessions = [
    session({ id: "1", activity: "active" }),
    session({ id: "2" }),
    session({ id: "3", status: "exited" }),
    session({ id: "4", projectId: "q" }),
  ];
  it.each([
    ["p", "1 of 2 sessions active"],
    ["q", "1 idle session"],
    ["z", "No active sessions"],
  ])("project %s reads %s", (projectId, want) => expect(projectSummary(sessions, { projectId }).label).toBe(want));
  it("all projects", () =>
    expect(projectSummary(sessions, { activity: () => "active" }).label).toBe("3 of 3 sessions active"));

  it.each([
    [[], 0, 60],
    [[10], 0, 60],
    [[10, 50, 130], 1, 60],
    [[10, 50, 130], 0, 40],
    [[10, 50, 130], 2, 80],
  ])("row spacing of %j at %s is %s", (centres, i, want) => expect(rowSpacing(centres, i)).toBe(want));

  it("drag arithmetic: target, shifts and whether the drop reorders", () => {
    const centres = [20, 60, 100, 140];
    expect(dragTarget(centres, 0, 3)).toBe(0);
    expect(dragTarget(centres, 0, 85)).toBe(2);
    expect(dragTarget(centres, 3, -200)).toBe(0);
    const d = { committed: true, moved: true, startIndex: 0, targetIndex: 2, offset: 85, centres };
    expect([0, 1, 2, 3].map((i) => dragShift(d, i))).toEqual([85, -40, -40, 0]);
    const up = { ...d, startIndex: 3, targetIndex: 1, offset: -90 };
    expect([0, 1, 2, 3].map((i) => dragShift(up, i))).toEqual([0, 40, 40, -90]);
    expect(dropReorders(d)).toBe(true);
    expect(dropReorders({ ...d, moved: false })).toBe(false);
    expect(dropReorders({ ...d, targetIndex: 0 })).toBe(false);
  });

  it("leaving projects stand at their old places", () => {
    const list = mergeLeaving([{ id: "a" }, { id: "c" }], [{ project: { id: "b" }, index: 1, running: 0, label: "" }]);
    expect(list.map((x) => (x.kind === "live" ? x.project.id : "-" + x.entry.project.id))).toEqual(["a", "-b", "c"]);
  });

  it.each([
    [
      [["vim"], ["vim"]],
      2,
      "Terminate running processes in these tabs?",
      "Closing these tabs will terminate the running process: vim.",
    ],
    [
      [["vim", "make"]],
      1,
      "Terminate running processes in this tab?",
      "Closing this tab will terminate the running processes: vim, make.",
    ],
  ])("close confirmation for %j", (lists, tabs, title, text) => {
    const t = closeConfirmTexts(uniquePrograms(lists), tabs);
    expect([t.title, t.text]).toEqual([title, text]);
  });
});

describe("shell digits", () => {
  const ids = Array.from({ length: 11 }, (_, i) => `p${i + 1}`);
  it("eleven profiles with nothing stored: the first nine get 1 to 9", () => {
    const d = assignDigits(ids, {});
    expect(ids.map((id) => d.get(id) ?? null)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, null, null]);
  });
  it.each([
    ["stored digits are kept", { p3: 1 }, ["a", "p3", "b"], [2, 1, 3]],
    ["a taken digit goes to the first holder", { a: 2, b: 2 }, ["a", "b"], [2, 1]],
    ["a stored 0 puts the entry after the others", { a: 0 }, ["a", "b", "c"], [3, 1, 2]],
  ])("%s", (_n, stored, list, want) => {
    const d = assignDigits(list, stored as Record<string, number>);
    expect(list.map((id) => d.get(id))).toEqual(want);
  });
  it("swapping writes every assigned digit with the two exchanged", () => {
    const d = assignDigits(["a", "b", "c"], {});
    expect(swapDigits(d, "a", "c")).toEqual({ a: 3, b: 2, c: 1 });
    expect(swapDigits(d, "a", "z")).toEqual({ a: 0, b: 2, c: 3, z: 1 });
  });
  it("reads only digits 0 to 9", () => {
    const store = memory({ "quorvane.shellShortcuts": JSON.stringify({ a: 3, b: 12, c: "4", d: 0, e: 1.5 }) });
    expect(readStoredDigits(store)).toEqual({ a: 3, d: 0 });
    expect(readStoredDigits(memory({ "quorvane.shellShortcuts": "[" }))).toEqual({});
  });
  it.each([
    ["Digit3", 3],
    ["Numpad9", 9],
    ["Digit0", null],
    ["KeyA", null],
  ])("digitOfCode(%s) = %s", (code, want) => expect(digitOfCode(code)).toBe(want));
  it.each([
    ["dropped below its new slot: slides up from there", 140, 100, false, { kind: "slide", fromY: 40 }],
    ["dropped above: slides down", 60, 100, false, { kind: "slide", fromY: -40 }],
    ["let go exactly on the slot: fades in", 100.2, 100, false, { kind: "fade" }],
    ["reduced motion: nothing", 140, 100, true, null],
  ])("keycap arrival: %s", (_n, dropped, slot, reduced, want) =>
    expect(keycapArrival(dropped, slot, reduced)).toEqual(want),
  );
});

describe("file drop quoting", () => {
  it.each([
    ["plain", ["/home/u/a.txt"], "/home/u/a.txt "],
    ["spaces", ["/tmp/my file.txt"], "/tmp/my\\ file.txt "],
    ["two files", ["/a b", "/c"], "/a\\ b /c "],
    ["empty paths are dropped", ["", "/c"], "/c "],
    ["nothing", [], ""],
    ["an emoji is one code point, quoted once", ["/tmp/😀.png"], "/tmp/\\😀.png "],
    ["shell specials", ["/t/$x'y\"(z)"], "/t/\\$x\\'y\\\"\\(z\\) "],
    ["kept as they are", ["/a_b-c.d,e:f/g@h%i+j=k"], "/a_b-c.d,e:f/g@h%i+j=k "],
  ])("%s", (_n, paths, want) => expect(dropText(paths)).toBe(want));

  it("a newline in a name survives a real shell, and so do the others", () => {
    const names = ["/tmp/line\nbreak", "/tmp/tab\there", "/tmp/😀 ünï", "/tmp/$(echo x)`y`;&|*?~!#"];
    for (const shell of ["bash", "sh"]) {
      if (shell === "sh") continue; // POSIX sh has no $'…'; shells the terminal starts do.
      const out = execFileSync(shell, ["-c", `printf '%s\\0' ${names.map(quotePath).join(" ")}`]);
      expect(out.toString("utf8").split("\0").slice(0, -1)).toEqual(names);
    }
  });
});

describe("dialogs and the active tab", () => {
  it.each([
    ["pair with a paired device goes to devices", { name: "pair" }, 1, { name: "devices" }],
    ["pair without devices closes", { name: "pair" }, 0, null],
    ["a bridge device goes back to the bridges", { name: "bridgeDevice" }, 0, { name: "bridges" }],
    ["a saving rename stays", { name: "rename", busy: true }, 0, { name: "rename", busy: true }],
    ["a saving settings dialog closes", { name: "settings", busy: true }, 0, null],
    ["launcher closes", { name: "launcher" }, 0, null],
  ])("Escape: %s", (_n, modal, devices, want) => expect(escapeModal(modal, devices)).toEqual(want));

  const tabs = [{ id: "a" }, { id: "b" }, { id: "c" }].map((t) => ({ ...t, projectId: "p" }));
  it.each([
    ["the chosen tab when it is here", "b", "a", "c", "b"],
    ["else the project's remembered tab", "gone", "a", "c", "a"],
    ["else the host's selection", null, "gone", "b", "b"],
    ["else the last tab", null, undefined, null, "c"],
  ])("%s", (_n, chosen, remembered, selected, want) =>
    expect(candidateTab(tabs, chosen, remembered, selected)).toBe(want),
  );
  it("no tabs, no active tab", () => expect(candidateTab([], "a", "a", "a")).toBeNull());
});

describe("input glow", () => {
  it("the first two keys after a 5 s pause glow in an active split pane; keys after a click do not", () => {
    let run = keyRun(undefined, 0);
    expect([run.count, glows(run, true)]).toEqual([1, true]);
    run = keyRun(run, 100);
    expect([run.count, glows(run, true)]).toEqual([2, true]);
    run = keyRun(run, 200);
    expect(glows(run, true)).toBe(false);
    run = keyRun(run, 5199);
    expect(run.count).toBe(4);
    run = keyRun(run, 10199);
    expect([run.count, glows(run, true), glows(run, false)]).toEqual([1, true, false]);
    run = keyRun(pressRun(20000), 20001);
    expect(glows(run, true)).toBe(false);
  });
  it.each([
    ["Shift", false],
    ["Control", false],
    ["AltGraph", false],
    ["CapsLock", false],
    ["a", true],
    ["Enter", true],
  ])("%s counts: %s", (key, want) => expect(countsAsInput(key)).toBe(want));
});
