import { describe, expect, it } from "vitest";
import {
  CLOSED,
  closed,
  countLabel,
  openWith,
  raisesContrast,
  searchDecorations,
  withQuery,
  withResults,
} from "../../src/find/find-state";
import { SearchRefresher, type RefresherClock } from "../../src/find/search-refresher";

describe("find state", () => {
  const shown = { open: true, query: "foo", index: 2, count: 7 };
  it.each([
    ["a one-line selection becomes the query", CLOSED, "  bar \n", { open: true, query: "bar", index: -1, count: 0 }],
    ["a multi-line selection keeps the previous query", shown, "a\nb", shown],
    ["an empty selection only opens", { ...shown, open: false }, "", { ...shown, open: true }],
    ["the same query keeps index and count", shown, "foo", shown],
    ["a different one resets them", shown, "bar", { open: true, query: "bar", index: -1, count: 0 }],
  ])("open: %s", (_n, state, selection, want) => expect(openWith(state, selection)).toEqual(want));

  it("a query change resets the results; an equal one changes nothing", () => {
    expect(withQuery(shown, "foo")).toBeNull();
    expect(withQuery(shown, "fo")).toEqual({ open: true, query: "fo", index: -1, count: 0 });
  });

  it.each([
    [2, 7, 2, 7],
    [-1, 7, -1, 7],
    [7, 7, -1, 7],
    [0, 0, -1, 0],
    [0, -3, -1, 0],
  ])("results %i of %i give index %i, count %i", (i, c, index, count) =>
    expect(withResults(shown, i, c)).toMatchObject({ index, count }),
  );

  it("closing keeps the query and drops the results", () => {
    expect(closed(shown)).toEqual({ open: false, query: "foo", index: -1, count: 0 });
  });

  it.each([
    [{ query: "", index: -1, count: 0 }, ""],
    [{ query: "x", index: -1, count: 0 }, "No results"],
    [{ query: "x", index: -1, count: 7 }, "7"],
    [{ query: "x", index: 2, count: 7 }, "3/7"],
  ])("label %o", (s, want) => expect(countLabel({ open: true, ...s })).toBe(want));

  it("raises the contrast only while open with matches", () => {
    expect(raisesContrast(shown)).toBe(true);
    expect(raisesContrast({ ...shown, open: false })).toBe(false);
    expect(raisesContrast({ ...shown, count: 0 })).toBe(false);
  });

  it.each([
    ["mixes yellow 40% towards the background", "#000000", "#ffff00", "#666600"],
    ["rounds each channel", "#101010", "#c4a000", "#584a0a"],
    ["takes yellow itself for other forms", "rgb(0,0,0)", "#ffff00", "#ffff00"],
  ])("decorations %s", (_n, background, yellow, match) => {
    const d = searchDecorations({ background, foreground: "#eeeeee", ansi: { yellow } as never });
    expect(d).toEqual({
      matchBackground: match,
      matchOverviewRuler: yellow,
      activeMatchBackground: yellow,
      activeMatchBorder: "#eeeeee",
      activeMatchColorOverviewRuler: "#eeeeee",
    });
  });
});

describe("search refresher", () => {
  function rig(active = true) {
    let now = 0;
    const timers: { at: number; run: () => void }[] = [];
    const clock: RefresherClock = {
      now: () => now,
      setTimeout: (run, ms) => {
        const t = { at: now + ms, run };
        timers.push(t);
        return t;
      },
      clearTimeout: (t) => timers.splice(timers.indexOf(t as never), 1),
    };
    let refreshes = 0;
    const r = new SearchRefresher(
      () => active,
      () => refreshes++,
      clock,
    );
    const advance = (ms: number) => {
      now += ms;
      for (const t of [...timers].sort((a, b) => a.at - b.at)) {
        if (t.at <= now) {
          timers.splice(timers.indexOf(t), 1);
          t.run();
        }
      }
    };
    return { r, advance, refreshes: () => refreshes };
  }

  it("a user scroll refreshes after 80 ms, once", () => {
    const { r, advance, refreshes } = rig();
    r.scrolled(100, 0);
    r.scrolled(90, 10);
    r.wheel();
    advance(79);
    expect(refreshes()).toBe(0);
    advance(1);
    expect(refreshes()).toBe(1);
  });

  it("output that keeps the view at the bottom is not a user scroll", () => {
    const { r, advance, refreshes } = rig();
    r.scrolled(100, 0);
    r.scrolled(101, 0);
    advance(200);
    expect(refreshes()).toBe(0);
  });

  it("output 1 s after a scroll refreshes; 2 s after does not", () => {
    const { r, advance, refreshes } = rig();
    r.wheel();
    advance(100);
    expect(refreshes()).toBe(1);
    advance(900);
    r.wrote();
    advance(100);
    expect(refreshes()).toBe(2);
    advance(1000);
    r.wrote();
    advance(100);
    expect(refreshes()).toBe(2);
  });

  it("ignores its own scrolls and does nothing without a query shown", () => {
    const { r, advance, refreshes } = rig();
    r.scrolled(100, 0);
    r.quietly(() => r.scrolled(50, 50));
    advance(200);
    expect(refreshes()).toBe(0);
    const idle = rig(false);
    idle.r.wheel();
    idle.advance(200);
    expect(idle.refreshes()).toBe(0);
  });
});
