import { describe, expect, it } from "vitest";
import { jumpOffered, ScrollAccumulator, TrackpadDetector, wheelLines, PAGE_WISE } from "../../src/terminal/wheel";
import { ReplaySlots, type LockManagerLike } from "../../src/terminal/replay-slots";
import { ResumeMonitorCore } from "../../src/app/resume-monitor";
import { reconcileSince } from "../../src/app/since-map";
import { snapshotText } from "../../src/terminal/snapshot-text";

describe("trackpad test", () => {
  it.each([
    ["a line-mode wheel is never the pane's", { deltaMode: 1, deltaY: 3 }, 3, 1, false],
    ["a 100 px notch at 3 lines a step is the terminal's", { deltaMode: 0, deltaY: 100 }, 3, 1, false],
    ["a 50 px notch at ratio 2 is the terminal's", { deltaMode: 0, deltaY: 50 }, 3, 2, false],
    ["a 7.5 px delta is a trackpad", { deltaMode: 0, deltaY: 7.5 }, 3, 1, true],
    ["WebKitGTK's 86 px notch with a wheel delta of 120", { deltaMode: 0, deltaY: 86, wheelDeltaY: -120 }, 3, 1, false],
    ["86 px without a notch delta is a trackpad", { deltaMode: 0, deltaY: 86 }, 3, 1, true],
    ["no vertical delta", { deltaMode: 0, deltaY: 0 }, 3, 1, false],
    ["page mode, whole pages", { deltaMode: 2, deltaY: 1 }, 3, 1, false],
    ["page mode, a fraction", { deltaMode: 2, deltaY: 0.25 }, 3, 1, true],
    ["page-wise scrolling set", { deltaMode: 0, deltaY: 100 }, PAGE_WISE, 1, true],
    ["zero lines a step", { deltaMode: 0, deltaY: 100 }, 0, 1, true],
  ])("%s", (_n, event, lines, dpr, want) =>
    expect(new TrackpadDetector().isTrackpad(event, 1000, lines, dpr)).toBe(want),
  );

  it("a pixel event 80 ms after a trackpad event is a trackpad event even at 100 px", () => {
    const d = new TrackpadDetector();
    expect(d.isTrackpad({ deltaMode: 0, deltaY: 7.5 }, 1000, 3, 1)).toBe(true);
    expect(d.isTrackpad({ deltaMode: 0, deltaY: 100 }, 1080, 3, 1)).toBe(true);
    expect(d.isTrackpad({ deltaMode: 0, deltaY: 100 }, 1300, 3, 1)).toBe(false);
  });
});

describe("scroll accumulator", () => {
  it("moves by fractions, stops at the top and at the base line, and follows jumps", () => {
    const a = new ScrollAccumulator();
    expect(a.advance(-0.4, 10, 10)).toBe(0);
    expect(a.advance(-0.4, 10, 10)).toBe(-1); // 9.2 -> 9
    expect(a.advance(-100, 9, 10)).toBe(-9);
    expect(a.position).toBe(0);
    expect(a.advance(50, 0, 10)).toBe(10);
    // The view jumped to the bottom by other means: the position restarts there.
    expect(a.advance(-1, 4, 10)).toBe(-1);
  });
  it("pixels to lines", () => {
    expect(wheelLines({ deltaMode: 0, deltaY: 100 }, 3, 24)).toBeCloseTo(3);
    expect(wheelLines({ deltaMode: 2, deltaY: 1 }, 3, 24)).toBe(24);
  });
  it.each([
    [0, 100, 24, true],
    [76, 100, 24, false],
    [75, 100, 24, true],
    [0, 100, 0, false],
  ])("jump offered at view %i base %i rows %i: %s", (v, b, r, want) => expect(jumpOffered(v, b, r)).toBe(want));
});

describe("replay slots", () => {
  class Locks implements LockManagerLike {
    waiting: { cb: () => Promise<void>; signal: AbortSignal; resolve: () => void }[] = [];
    held = false;
    request(_n: string, o: { signal: AbortSignal }, cb: () => Promise<void>) {
      return new Promise<unknown>((resolve, reject) => {
        o.signal.addEventListener("abort", () => reject(new Error("aborted")));
        this.waiting.push({ cb, signal: o.signal, resolve: () => resolve(undefined) });
      });
    }
    async grant() {
      const next = this.waiting.shift()!;
      if (next.signal.aborted) return;
      this.held = true;
      await next.cb();
      this.held = false;
      next.resolve();
    }
  }

  it("without locks the slot is ready at once and not front", async () => {
    const slot = new ReplaySlots(() => undefined).request(true);
    await slot.ready;
    expect(slot.front).toBe(false);
  });

  it("front slots count; parked background work runs when the last ends", () => {
    const slots = new ReplaySlots(() => new Locks());
    const a = slots.request(true);
    const b = slots.request(true);
    const ran: string[] = [];
    slots.park(() => ran.push("bg"));
    a.release();
    a.release();
    expect(ran).toEqual([]);
    b.release();
    expect(ran).toEqual(["bg"]);
    expect(slots.runningFront).toBe(0);
  });

  it("a background slot waits for the lock; promotion makes it front at once", async () => {
    const locks = new Locks();
    const slots = new ReplaySlots(() => locks);
    const slot = slots.request(false);
    let ready = false;
    void slot.ready.then(() => (ready = true));
    await Promise.resolve();
    expect(ready).toBe(false);
    slot.promote();
    await slot.ready;
    expect(slot.front).toBe(true);
    expect(slots.runningFront).toBe(1);
    slot.release();
    expect(slots.runningFront).toBe(0);
  });

  it("a granted background slot holds the lock until released", async () => {
    const locks = new Locks();
    const slots = new ReplaySlots(() => locks);
    const slot = slots.request(false);
    const granted = locks.grant();
    await slot.ready;
    expect(locks.held).toBe(true);
    slot.promote(); // too late: it stays background
    expect(slot.front).toBe(false);
    slot.release();
    await granted;
    expect(locks.held).toBe(false);
  });
});

describe("resume monitor", () => {
  const clock = (t = { now: 0 }) => ({ t, now: () => t.now });
  it.each([
    [
      "quiet once ready and 750 ms free of stalls",
      [
        [0, "ready"],
        [749, "check"],
        [750, "check"],
      ],
      [null, "quiet"],
    ],
    [
      "a stall of 100 ms restarts the quiet time",
      [
        [0, "ready"],
        [500, "stall100"],
        [1000, "check"],
        [1250, "check"],
      ],
      [null, "quiet"],
    ],
    [
      "a stall under 100 ms is ignored",
      [
        [0, "ready"],
        [500, "stall99"],
        [750, "check"],
      ],
      ["quiet"],
    ],
    [
      "never ready: the cap at 30 s",
      [
        [29999, "check"],
        [30000, "check"],
      ],
      [null, "cap"],
    ],
  ] as [string, [number, string][], (string | null)[]][])("%s", (_n, events, decisions) => {
    const c = clock();
    const m = new ResumeMonitorCore(c);
    const got: (string | null)[] = [];
    for (const [at, what] of events) {
      c.t.now = at;
      if (what === "ready") m.setReady(true);
      else if (what.startsWith("stall")) m.noteStall(Number(what.slice(5)), at);
      else got.push(m.check());
    }
    expect(got).toEqual(decisions);
  });
});

describe("activity and progress by session", () => {
  it("drops gone sessions and lets the newer since win", () => {
    const held = new Map([
      ["a", { value: "busy", since: 5 }],
      ["b", { value: "idle", since: 9 }],
      ["gone", { value: "busy", since: 1 }],
    ]);
    const next = reconcileSince(
      held,
      [{ id: "a", activity: "idle", activitySince: 7 }, { id: "b", activity: "busy", activitySince: 8 }, { id: "c" }],
      "activity",
      "activitySince",
    );
    expect([...next]).toEqual([
      ["a", { value: "idle", since: 7 }],
      ["b", { value: "idle", since: 9 }],
    ]);
    expect(reconcileSince(next, [{ id: "a" }, { id: "b" }], "activity", "activitySince")).toBe(next);
  });
});

describe("snapshot text", () => {
  it.each([
    ["normal screen: the serialized screen then the modes", "abc", "\x1b[?2004h", "abc\x1b[?2004h"],
    [
      "the switch to the alternate screen gets an attribute reset in front",
      "x\x1b[1mA\x1b[?1049h\x1b[Hy",
      "",
      "x\x1b[1mA\x1b[0m\x1b[?1049h\x1b[Hy",
    ],
  ])("%s", (_n, serialized, preamble, want) => {
    let options: unknown;
    const text = snapshotText({ serialize: (o?: unknown) => ((options = o), serialized) } as never, {
      preamble: () => preamble,
    });
    expect(text).toBe(want);
    expect(options).toEqual({ excludeModes: true });
  });
});
