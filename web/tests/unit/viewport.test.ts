import { describe, expect, it } from "vitest";
import {
  CellCache,
  fittedFontSize,
  gridFor,
  nearestStep,
  readZoom,
  stepZoom,
  zoomKey,
} from "../../src/terminal/viewport";
import { LayoutMotionTracker, isLayoutProperty } from "../../src/terminal/layout-motion";
import { startNudge } from "../../src/terminal/repaint-nudge";

describe("grid for an area", () => {
  const cell = { width: 8, height: 8 };
  it.each([
    ["127.995 px wide gives 16 columns", { width: 127.995, height: 80 }, { cols: 16, rows: 10 }],
    ["5,000 px high is held at 500 rows", { width: 80, height: 5000 }, { cols: 10, rows: 500 }],
    ["10 px wide gives the floor of 2 columns", { width: 10, height: 8 }, { cols: 2, rows: 1 }],
    ["a huge width is held at 1,600 columns", { width: 100000, height: 8 }, { cols: 1600, rows: 1 }],
    ["a zero width is no grid", { width: 0, height: 80 }, null],
    ["NaN is no grid", { width: NaN, height: 80 }, null],
  ])("%s", (_n, area, want) => expect(gridFor(area, cell)).toEqual(want));
});

describe("base cell", () => {
  it("keeps only the base size, else scales the measurement", () => {
    const cache = new CellCache();
    expect(cache.baseCell(7, { width: 4, height: 8 })).toEqual({ width: 8, height: 16 });
    cache.note(28, { width: 16, height: 32 }); // possibly stale: not kept
    expect(cache.baseCell(28, null)).toBeNull();
    cache.note(14, { width: 8, height: 17 });
    expect(cache.baseCell(28, { width: 99, height: 99 })).toEqual({ width: 8, height: 17 });
  });
});

describe("font fit", () => {
  const grid = { cols: 100, rows: 25 };
  it.each([
    [
      "a foreign grid too big for the box shrinks the font",
      14,
      { width: 8, height: 16 },
      { width: 640, height: 400 },
      11.2,
    ],
    ["a change under 0.05 px does nothing", 14, { width: 8, height: 16 }, { width: 801, height: 401 }, null],
    ["never below 4 px", 14, { width: 8, height: 16 }, { width: 20, height: 10 }, 4],
    ["never above 400 px", 14, { width: 1, height: 1 }, { width: 100000, height: 100000 }, 400],
  ])("%s", (_n, size, cell, box, want) => expect(fittedFontSize(size, grid, cell, box)).toBe(want));

  // 24 rows in 447 px: 18.625 px a row, which the terminal would round up
  // to 19 at one device pixel a px (456 px in all), so a row gets 18; at two
  // device pixels a px, 18.5.
  it.each([
    ["one device pixel a px", 1, 15.6],
    ["two device pixels a px", 2, 16.03],
  ])("rows keep inside the box at %s", (_n, dpr, want) =>
    expect(fittedFontSize(13, { cols: 80, rows: 24 }, { width: 7, height: 15 }, { width: 872, height: 447 }, dpr)).toBe(
      want,
    ),
  );
});

describe("window zoom", () => {
  const stored = (v: string | null) => ({ getItem: () => v });
  it.each([
    [null, 100],
    ["103", 100],
    ["124", 125],
    ["abc", 100],
    ["300", 200],
    ["10", 50],
  ])("stored %s reads as %i", (v, want) => expect(readZoom(stored(v))).toBe(want));
  it("a storage that throws reads as 100", () =>
    expect(
      readZoom({
        getItem: () => {
          throw new Error("no");
        },
      }),
    ).toBe(100));
  it.each([
    [200, 1, 200],
    [50, -1, 50],
    [100, 1, 110],
    [100, -1, 90],
    [103, -1, 100],
    [103, 1, 110],
    [175, 0, 100],
  ] as const)("from %i by %i gives %i", (from, dir, want) => expect(stepZoom(from, dir)).toBe(want));
  it("nearest step", () => expect(nearestStep(Infinity)).toBe(100));
  const k = (key: string, m: Record<string, boolean> = {}) => ({
    key,
    code: "",
    ctrlKey: true,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...m,
  });
  it.each([
    [k("="), 1],
    [k("+", { shiftKey: true }), 1],
    [k("-"), -1],
    [k("_", { shiftKey: true }), -1],
    [k("0"), 0],
    [{ ...k(""), code: "NumpadAdd" }, 1],
    [k("=", { altKey: true }), null],
    [k("=", { ctrlKey: false }), null],
    [k("=", { metaKey: true }), null],
  ] as const)("zoom key %j", (e, want) => expect(zoomKey(e)).toBe(want));
});

describe("LayoutMotionTracker", () => {
  it("is moving while a hold lives and calls settled listeners when the last ends", () => {
    const t = new LayoutMotionTracker();
    let settled = 0;
    t.onSettled(() => settled++);
    const a = t.hold(Infinity);
    const b = t.hold(Infinity);
    expect(t.moving).toBe(true);
    a();
    expect(settled).toBe(0);
    b();
    b();
    expect(t.moving).toBe(false);
    expect(settled).toBe(1);
  });
  it("a pulse restarts its own hold", async () => {
    const t = new LayoutMotionTracker();
    t.pulse("window", 60);
    await new Promise((r) => setTimeout(r, 30));
    t.pulse("window", 60);
    await new Promise((r) => setTimeout(r, 40));
    expect(t.moving).toBe(true);
    await new Promise((r) => setTimeout(r, 60));
    expect(t.moving).toBe(false);
  });
  it.each([
    ["width", true],
    ["-webkit-flex-basis", true],
    ["padding-left", true],
    ["margin", true],
    ["border-top-width", true],
    ["border-color", false],
    ["opacity", false],
    ["transform", false],
  ])("%s is a layout property: %s", (p, want) => expect(isLayoutProperty(p)).toBe(want));
});

describe("repaint nudge", () => {
  const fakeTimers = () => {
    let fn: (() => void) | null = null;
    return { set: (f: () => void) => ((fn = f), 1), clear: () => (fn = null), fire: () => fn?.() };
  };
  it("shrinks at once and restores after output once the shrink was seen", () => {
    const sent: string[] = [];
    const timers = fakeTimers();
    const n = startNudge((g) => sent.push(`${g.cols}x${g.rows}`), 80, 24, timers);
    n.output(); // before the host applied the shrink: nothing yet
    n.grid(80, 23);
    n.output();
    n.output();
    timers.fire();
    expect(sent).toEqual(["80x23", "80x24"]);
  });
  it("the timer restores; another viewer's grid ends it without restoring", () => {
    const sent: string[] = [];
    let timers = fakeTimers();
    startNudge((g) => sent.push(`${g.cols}x${g.rows}`), 80, 24, timers);
    timers.fire();
    expect(sent).toEqual(["80x23", "80x24"]);
    sent.length = 0;
    timers = fakeTimers();
    const n = startNudge((g) => sent.push(`${g.cols}x${g.rows}`), 80, 24, timers);
    n.grid(80, 23);
    n.grid(100, 30);
    timers.fire();
    expect(sent).toEqual(["80x23"]);
  });
  it("with fewer than 2 rows it is idle", () => {
    const sent: string[] = [];
    startNudge((g) => sent.push(`${g.cols}x${g.rows}`), 80, 1, fakeTimers());
    expect(sent).toEqual([]);
  });
});
