import { describe, expect, it } from "vitest";
import { FrameReplayer } from "../../src/terminal/frame-replayer";
import { expectedPlacement, type ScreenLayout } from "../../src/terminal/cursor-placement";
import { HOLD, RELEASE, runSteps, replaySteps, writeChunked } from "../../src/terminal/replay";
import { SerializeAddon } from "@xterm/addon-serialize";
import { snapshotText } from "../../src/terminal/snapshot-text";
import { headless, screen, written } from "./headless";

describe("FrameReplayer order", () => {
  it("applies a grid change only after the long write before it is parsed", async () => {
    const term = headless(20, 5);
    const r = new FrameReplayer(term);
    const seen: string[] = [];
    r.write("x".repeat(200000), () => seen.push(`write at ${term.cols}`));
    r.applyGrid(30, 5, (changed) =>
      seen.push(`grid ${changed} after ${term.buffer.active.length > 5 ? "text" : "nothing"}`),
    );
    r.write("", () => seen.push(`done at ${term.cols}`));
    expect(r.idle).toBe(false);
    await new Promise<void>((resolve) => r.write("", resolve));
    expect(seen).toEqual(["write at 20", "grid true after text", "done at 30"]);
    expect(r.idle).toBe(true);
  });

  it("a second grid change to the same size answers that nothing changed", async () => {
    const term = headless(20, 5);
    const r = new FrameReplayer(term);
    expect(r.applyGrid(30, 6)).toBe(true);
    expect(r.applyGrid(30, 6)).toBe(false);
    const changes: boolean[] = [];
    r.applyGrid(30, 6, (c) => changes.push(c));
    await new Promise<void>((resolve) => r.write("", resolve));
    expect(changes).toEqual([false]);
  });

  it("a reset drops queued work and the in-flight write's callback, and raises the epoch", async () => {
    const term = headless(20, 5);
    let reset = 0;
    const r = new FrameReplayer(term, () => reset++);
    const called: string[] = [];
    r.write("first", () => called.push("first"));
    r.write("second", () => called.push("second"));
    const epoch = r.epoch;
    r.reset();
    expect(r.epoch).toBe(epoch + 1);
    r.write("after", () => called.push("after"));
    await new Promise<void>((resolve) => r.write("", resolve));
    expect(called).toEqual(["after"]);
    expect(reset).toBe(1);
    expect(screen(term)[0]).toBe("after");
  });

  it("escape state speaks for everything queued", () => {
    const r = new FrameReplayer(headless());
    r.write("\x1b]0;title");
    expect(r.openSequence).toBe(true);
    r.write("\x1b\\");
    expect(r.openSequence).toBe(false);
  });

  it("drops only live writes when asked, keeping their characters' count right", async () => {
    const term = headless(40, 5);
    const r = new FrameReplayer(term);
    const done: string[] = [];
    r.write("replay ", () => done.push("replay"));
    r.write("live1 ", () => done.push("live1"), true);
    r.write("live2 ", () => done.push("live2"), true);
    expect(r.queuedLiveChars).toBe(12);
    expect(r.dropLiveWrites()).toBe(2);
    expect(r.queuedLiveChars).toBe(0);
    await new Promise<void>((resolve) => r.write("", resolve));
    expect(done).toEqual(["replay"]);
    expect(screen(term)[0]).toBe("replay ");
  });

  // What was dropped is fetched again from where the writes kept leave off.
  it.each([
    {
      name: "nothing kept after a plain write handed over",
      writes: [
        ["abc", false],
        ["\x1b]0;ti", true],
      ],
      open: false,
    },
    {
      name: "a kept write ends inside a sequence",
      writes: [
        ["ab", false],
        ["\x1b[3", false],
        ["1mX", true],
      ],
      open: true,
    },
    {
      name: "the write handed over ends inside a sequence",
      writes: [
        ["\x1b]0;t", true],
        ["itle\x07X", true],
      ],
      open: true,
    },
  ] as { name: string; writes: [string, boolean][]; open: boolean }[])(
    "dropping live writes puts the escape state back: $name",
    async ({ writes, open }) => {
      const r = new FrameReplayer(headless(40, 5));
      for (const [data, live] of writes) r.write(data, undefined, live);
      r.dropLiveWrites();
      expect(r.openSequence).toBe(open);
      await new Promise<void>((resolve) => r.write("", resolve));
    },
  );

  it("keeps the window responsive: many small writes are parsed in slices, in order", async () => {
    const term = headless(80, 24);
    const r = new FrameReplayer(term);
    let slices = 0;
    const parsed = term.onWriteParsed(() => slices++);
    // Enough work that one slice of 12 ms cannot hold it all.
    const line = "x".repeat(70) + "\x1b[31mred\x1b[0m";
    for (let i = 0; i < 3000; i++) r.write(`${line} ${i}\r\n`, undefined, true);
    await new Promise<void>((resolve) => r.write("", resolve));
    parsed.dispose();
    expect(screen(term)[22]).toBe(`${line.replace(/\x1b\[\d*m/g, "")} 2999`);
    expect(slices).toBeGreaterThan(1);
  });
});

const layout = (cols: number, cursorX: number, cursorY: number, rows: [number, boolean][]): ScreenLayout => ({
  cols,
  cursorX,
  cursorY,
  rows: rows.map(([length, wrapped]) => ({ length, wrapped })),
});

describe("expected cursor placement", () => {
  it.each([
    {
      name: "same width, cursor within the new rows",
      l: layout(10, 3, 2, [
        [5, false],
        [5, false],
        [3, false],
      ]),
      cols: 10,
      rows: 5,
      want: { row: 2, col: 3, lineStart: 2 },
    },
    {
      name: "same width, fewer rows: the overflow moves everything up",
      l: layout(10, 3, 4, [
        [5, false],
        [5, false],
        [5, false],
        [5, false],
        [3, false],
      ]),
      cols: 10,
      rows: 3,
      want: { row: 2, col: 3, lineStart: 2 },
    },
    {
      name: "narrower: a wrapped prompt line takes more rows",
      // Row 0: a short line; rows 1-2: one logical line of 10 + 5 cells, cursor after it.
      l: layout(10, 5, 2, [
        [4, false],
        [10, false],
        [5, true],
      ]),
      cols: 6,
      rows: 10,
      want: { row: 3, col: 3, lineStart: 1 },
    },
    {
      name: "wider: the wrapped line joins up",
      l: layout(10, 5, 2, [
        [4, false],
        [10, false],
        [5, true],
      ]),
      cols: 20,
      rows: 10,
      want: { row: 1, col: 15, lineStart: 1 },
    },
    {
      name: "narrower and short: the line start is pulled up to fit",
      l: layout(10, 5, 2, [
        [4, false],
        [10, false],
        [5, true],
      ]),
      cols: 6,
      rows: 2,
      want: { row: 1, col: 3, lineStart: 0 },
    },
    {
      name: "an empty line counts one row",
      l: layout(10, 0, 2, [
        [0, false],
        [0, false],
        [0, false],
      ]),
      cols: 5,
      rows: 10,
      want: { row: 2, col: 0, lineStart: 2 },
    },
  ])("$name", ({ l, cols, rows, want }) => expect(expectedPlacement(l, cols, rows)).toEqual(want));
});

describe("resize with the cursor fix-up", () => {
  it.each([
    {
      // The terminal's own reflow pulls a line back from the scrollback and
      // leaves the cursor at column 7 of the joined prompt line; the shell
      // expects it after the prompt's 27 cells, with the lines above in place.
      name: "wider, with scrollback",
      text: "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\nh6\r\n$ " + "a".repeat(25),
      from: [20, 4],
      to: [40, 4],
      screen: ["h5", "h6", "$ " + "a".repeat(25), ""],
      cursor: [2, 27],
    },
    {
      name: "narrower than a wrapped prompt line",
      text: "first\r\n$ " + "a".repeat(25),
      from: [20, 6],
      to: [10, 6],
      screen: ["first", "$ aaaaaaaa", "aaaaaaaaaa", "aaaaaaa", "", ""],
      cursor: [3, 7],
    },
  ])("$name", async ({ text, from, to, screen: want, cursor }) => {
    const term = headless(from[0], from[1], 100);
    const r = new FrameReplayer(term);
    r.write(text);
    r.applyGrid(to[0], to[1]);
    await new Promise<void>((resolve) => r.write("", resolve));
    expect(screen(term)).toEqual(want);
    expect([term.buffer.active.cursorY, term.buffer.active.cursorX]).toEqual(cursor);
  });
});

describe("a pending wrap across the page's own grid changes", () => {
  // What the terminal shows, attributes and wrapped rows included, and where
  // its cursor stands.
  const state = (term: ReturnType<typeof headless>) => {
    const serialize = new SerializeAddon();
    term.loadAddon(serialize as never);
    const b = term.buffer.active;
    return { text: serialize.serialize({ excludeModes: true }), cursor: [b.cursorY, b.cursorX] };
  };
  const snapshotOf = async (cols: number, rows: number, data: string) => {
    const term = headless(cols, rows);
    await written(term, data);
    const serialize = new SerializeAddon();
    term.loadAddon(serialize as never);
    return snapshotText(serialize, { preamble: () => "" }, term);
  };
  const NUDGE = (cols: number, rows: number): [number, number][] => [
    [cols, rows - 1],
    [cols, rows],
  ];

  // Each restores a pane whose program left the cursor past the last column,
  // applies the page's grid changes, then writes what the program printed
  // next: the screen equals that of a terminal that got the whole stream.
  it.each([
    { name: "a snapshot, then a redraw nudge", before: "x\r\n 1 2 3 4 5", after: " 6 7", grids: NUDGE(10, 4) },
    {
      name: "a snapshot on the bottom row, then a redraw nudge",
      before: "a\r\nb\r\nc\r\n 1 2 3 4 5",
      after: " 6 7",
      grids: NUDGE(10, 4),
    },
    {
      name: "a snapshot, then taller and back",
      before: " 1 2 3 4 5",
      after: " 6",
      grids: [
        [10, 6],
        [10, 4],
      ],
    },
    {
      name: "a coloured last cell and a reset pen",
      before: "x\r\n 1 2 3 4 \x1b[31m5\x1b[0m",
      after: " 6",
      grids: NUDGE(10, 4),
    },
    { name: "a wide character in the last two cells", before: "x\r\n12345678\u4e2d", after: "z", grids: NUDGE(10, 4) },
    {
      name: "a delta replayed over a snapshot",
      before: "x\r\n 1 2",
      delta: " 3 4 5",
      after: " 6",
      grids: NUDGE(10, 4),
    },
    {
      name: "a snapshot with text below the cursor's row",
      before: "\x1b[3;1Hbelow\x1b[1;1H 1 2 3 4 5",
      after: " 6",
      grids: [],
    },
    { name: "a snapshot with no grid change", before: "x\r\n 1 2 3 4 5", after: " 6 7", grids: [] },
  ] as { name: string; before: string; delta?: string; after: string; grids: [number, number][] }[])(
    "$name",
    async ({ before, delta = "", after, grids }) => {
      const whole = headless(10, 4);
      await written(whole, before + delta + after);
      const term = headless(10, 4);
      const r = new FrameReplayer(term);
      r.write(await snapshotOf(10, 4, before));
      r.write(delta);
      for (const [cols, rows] of grids) r.applyGrid(cols, rows);
      r.write(after);
      await new Promise<void>((resolve) => r.write("", resolve));
      expect(state(term)).toEqual(state(whole));
    },
  );
});

describe("step-by-step replay", () => {
  it("runs steps in order, yields between them, and parks background work while a front replay runs", async () => {
    const term = headless(20, 5);
    const r = new FrameReplayer(term);
    const parked: (() => void)[] = [];
    let front = true;
    const gate = { frontRunning: () => front, park: (c: () => void) => parked.push(c) };
    const steps = replaySteps(
      [
        { cols: 20, rows: 5, data: "a" },
        { cols: 30, rows: 5, data: "b" },
      ],
      { cols: 20, rows: 5 },
    );
    let zooms = 0;
    let done = false;
    runSteps(r, steps, {
      alive: () => true,
      background: () => true,
      applyZoom: () => zooms++,
      done: () => (done = true),
      gate,
    });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(parked.length).toBe(1); // step 0 ran at once, step 1 waits
    expect(done).toBe(false);
    front = false;
    parked.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(done).toBe(true);
    expect(zooms).toBe(1);
    expect(term.cols).toBe(30);
    expect(screen(term)[0]).toBe("ab");
  });

  it("stops silently when the pane is gone", async () => {
    const term = headless(20, 5);
    const r = new FrameReplayer(term);
    let alive = true;
    let done = false;
    const gate = { frontRunning: () => false, park: () => {} };
    runSteps(
      r,
      [
        { kind: "write", data: "a" },
        { kind: "write", data: "b" },
      ],
      {
        alive: () => alive,
        background: () => false,
        applyZoom: () => {},
        done: () => (done = true),
        gate,
      },
    );
    alive = false;
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(done).toBe(false);
    await written(term, "");
    expect(screen(term)[0]).toBe("a");
  });
});

describe("a replay written in pieces", () => {
  // Pieces of 4 characters; "|" marks where the terminal was asked to hold
  // its drawing and "~" where to let it go. A text that ends inside a
  // sequence leaves the hold to the terminal's own time limit.
  it.each([
    ["plain lines", "ab\r\ncd\r\nef", "|ab\r\n|cd\r\n|ef~", false],
    ["a sequence cut between two pieces", "a\x1b[31mbc", "|a\x1b[31mbc~", false],
    ["a text that ends inside a sequence", "ab\x1b]0;t", "|ab\x1b]0;t", true],
    ["a program's own synchronized update", "\x1b[?2026habc", "|\x1b[?2026h|abc~", false],
  ])("%s: held around whole pieces, the screen as written at once", async (_name, text, expected, held) => {
    const term = headless(20, 5);
    const handed: string[] = [];
    const write = term.write.bind(term);
    term.write = ((data: string, cb?: () => void) => {
      handed.push(data === HOLD ? "|" : data === RELEASE ? "~" : data);
      write(data, cb);
    }) as typeof term.write;
    const r = new FrameReplayer(term);
    await new Promise<void>((resolve) => writeChunked(r, text, resolve, 4));
    expect(handed.join("")).toBe(expected);
    expect(term.modes.synchronizedOutputMode).toBe(held);
    const direct = headless(20, 5);
    await written(direct, text);
    expect(screen(term)).toEqual(screen(direct));
  });
});

describe("drawing while behind a flood", () => {
  it("holds the drawing, lets it go for a frame every interval and once caught up, never inside a sequence", async () => {
    const term = headless(20, 5);
    const handed: string[] = [];
    const write = term.write.bind(term);
    term.write = ((data: string, cb?: () => void) => {
      if (data !== "") handed.push(data === HOLD ? "|" : data === RELEASE ? "~" : `w${writes.indexOf(data)}`);
      write(data, cb);
    }) as typeof term.write;
    let now = 0;
    const frames: (() => void)[] = [];
    const r = new FrameReplayer(term, () => {}, {
      scrollPastFrom: Infinity,
      pacing: { now: () => now, afterFrame: (cb) => frames.push(cb) },
    });
    // Coloured lines of 100,000 characters a write; the fifth ends inside a
    // sequence that the sixth finishes.
    const line = (n: number) => `\x1b[1m${n}\x1b[m\r\n`.repeat(10000).slice(0, 100000);
    const writes = Array.from({ length: 9 }, (_, i) => line(i));
    writes[4] = writes[4].slice(0, -2) + "\x1b[3";
    writes[5] = "1m" + writes[5].slice(2);
    const when: Record<number, () => void> = {
      1: () => (now = 300), // the interval passes: the next write lets go
      3: () => frames.splice(0).forEach((f) => f()), // a frame is drawn: holding may start again
      4: () => (now = 700), // the interval passes again, but the next write starts inside a sequence
    };
    await new Promise<void>((resolve) => {
      writes.forEach((data, i) => r.write(data, () => when[i]?.(), true));
      r.write("", resolve);
    });
    expect(handed.join(" ")).toBe("w0 | w1 ~ w2 w3 | w4 w5 ~ w6 w7 w8");
    expect(term.modes.synchronizedOutputMode).toBe(false);
  });
});
