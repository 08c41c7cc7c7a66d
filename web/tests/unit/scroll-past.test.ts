import { describe, expect, it } from "vitest";
import { SerializeAddon } from "@xterm/addon-serialize";
import type { Terminal } from "@xterm/headless";
import { FrameReplayer } from "../../src/terminal/frame-replayer";
import { HOLD, RELEASE, writeChunked } from "../../src/terminal/replay";
import { scrollPast } from "../../src/terminal/scroll-past";
import { headless, written } from "./headless";

// Everything a later reader of the terminal could see: every line kept with
// its wrapping, the cells' attributes (through the serializer), the cursor,
// the active screen.
function state(term: Terminal): unknown {
  const b = term.buffer.active;
  const lines: string[] = [];
  for (let y = 0; y < b.length; y++) {
    const line = b.getLine(y)!;
    lines.push(`${line.isWrapped ? "+" : " "}${line.translateToString(false)}`);
  }
  const serializer = new SerializeAddon();
  term.loadAddon(serializer as never);
  return { type: b.type, x: b.cursorX, y: b.cursorY, base: b.baseY, lines, cells: serializer.serialize() };
}

// A small random source, so a failure can be run again.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function floodOfLines(next: () => number, lines: number): string {
  const words = ["y", "yes", "0123456789abcdef", "漢字", "tab\there", "a".repeat(37), ""];
  let text = "";
  for (let i = 0; i < lines; i++) text += `${words[Math.floor(next() * words.length)]}${i}\r\n`;
  return text;
}

// Pieces cut at random places, with the hold the replay writes asked between some.
function pieces(next: () => number, text: string): string[] {
  const out: string[] = [];
  let at = 0;
  while (at < text.length) {
    const end = Math.min(text.length, at + 1 + Math.floor(next() * 300));
    out.push(text.slice(at, end));
    if (next() < 0.1) out.push(HOLD);
    at = end;
  }
  return out;
}

// `before` is parsed first, or handed to the replayer as its first write
// when `queued`: the flood then arrives while the terminal parses it.
async function throughReplayer(before: string, writes: readonly string[], from: number, queued = false) {
  const term = headless(12, 4, 30);
  if (!queued) await written(term, before);
  const handed: string[] = [];
  const write = term.write.bind(term);
  term.write = ((data: string, cb?: () => void) => {
    handed.push(data);
    write(data, cb);
  }) as typeof term.write;
  const replayer = new FrameReplayer(term, () => {}, { scrollPastFrom: from });
  const done: number[] = [];
  await new Promise<void>((resolve) => {
    if (queued) replayer.write(before);
    writes.forEach((data, i) => replayer.write(data, () => done.push(i), true));
    replayer.write("", resolve);
  });
  return { term, replayer, done, handed: handed.join("") };
}

describe("lines that would only scroll past the scrollback", () => {
  // What stood before the flood: each leaves the terminal in a state the
  // flood's lines must not be judged without.
  it.each([
    ["a fresh terminal", ""],
    ["the cursor in the middle of a line", "abc"],
    ["a coloured background that new lines take", "\x1b[44m"],
    ["the alternate screen", "\x1b[?1049hfull\r\n"],
    ["a scroll region with the cursor below it", "\x1b[1;2r\x1b[4;1Hbelow "],
    ["insert mode and no wrapping", "\x1b[4h\x1b[?7l"],
    ["a wide character cut at the end of a row", "\x1b[1;12H"],
  ])("after %s, the terminal ends as if every line were parsed", async (_name, before) => {
    for (let seed = 1; seed <= 6; seed++) {
      const next = random(seed);
      // Short lines last, so a long line passed over would leave its end behind where it must not.
      const text = floodOfLines(next, 1500) + "b\r\n".repeat(50) + (seed % 2 ? "\x1b[31mred\r\nb\r\n$ " : "$ ");
      const writes = pieces(next, text);
      const direct = headless(12, 4, 30);
      await written(direct, before + text);
      const { term, done } = await throughReplayer(before, writes, 4096, seed % 2 === 1);
      expect(state(term), `seed ${seed}`).toEqual(state(direct));
      expect(done).toEqual(writes.map((_, i) => i));
    }
  });

  it("waits for a write that may set a scroll region before passing lines over", async () => {
    // The cursor below a region: lines there overwrite one row, and the long
    // lines' ends stay behind the short ones.
    const before = "\x1b[1;2r\x1b[4;1Hbelow ";
    const writes = [("a".repeat(11) + "\r\n").repeat(600), "b\r\n".repeat(1400)];
    const direct = headless(12, 4, 30);
    await written(direct, before + writes.join(""));
    const { term } = await throughReplayer(before, writes, 4096, true);
    expect(state(term)).toEqual(state(direct));
  });

  it("waits for a sequence cut at the end of a write before passing lines over", async () => {
    // The digits and final byte of the colour's sequence are plain characters.
    const writes = ["\x1b[38;5;", "123m" + "y\r\n".repeat(3000), "y\r\n".repeat(3000)];
    const direct = headless(12, 4, 30);
    await written(direct, writes.join(""));
    const { term, replayer } = await throughReplayer("", writes, 4096);
    expect(replayer.passedOver).toBeGreaterThan(0);
    expect(state(term)).toEqual(state(direct));
  });

  it("a flood of plain lines is mostly never parsed; below the threshold everything is", async () => {
    const text = "y\r\n".repeat(20000);
    const writes = text.match(/[^]{1,4096}/g)!;
    const passed = await throughReplayer("", writes, 4096);
    expect(passed.replayer.passedOver).toBeGreaterThan(text.length * 0.9);
    const all = await throughReplayer("", writes, text.length + 1);
    expect(all.replayer.passedOver).toBe(0);
    expect(all.handed).toBe(text);
    expect(state(passed.term)).toEqual(state(all.term));
  });

  // A reset followed by a flood: the new screen's scrollback is topped up with
  // the lines the reset let go of, and the flood writes over them.
  it.each([
    ["a flood long enough to push the scrollback out", "y\r\n".repeat(3000), true],
    [
      "a flood of lines that wrap, with fewer line feeds than the scrollback",
      ("a".repeat(40) + "\r\n").repeat(30),
      false,
    ],
    ["a flood on the alternate screen", "\x1b[?1049h" + "y\r\n".repeat(3000) + "\x1b[?1049l", false],
    ["a short flood", "y\r\n".repeat(25), false],
    ["a flood after a colour", "\x1b[41m" + "y\r\n".repeat(3000), true],
    ["a flood, then a scroll region and lines in it", "y\r\n".repeat(300) + "\x1b[1;2r" + "y\r\n".repeat(300), true],
    ["too few plain lines before a scroll region", "y\r\n".repeat(30) + "\x1b[1;2r" + "y\r\n".repeat(3000), false],
  ])("after a reset, %s ends as on a fresh terminal", async (_name, flood, reused) => {
    const term = headless(12, 4, 30);
    await written(term, "\x1b[44m" + "old line\r\n".repeat(100) + "\x1b[?1049h");
    const replayer = new FrameReplayer(term, () => {}, { scrollPastFrom: 64 });
    await new Promise<void>((resolve) => {
      replayer.reset();
      for (const piece of flood.match(/[^]{1,60}/g)!) replayer.write(piece);
      replayer.write("$ ", resolve);
    });
    const fresh = headless(12, 4, 30);
    await written(fresh, flood + "$ ");
    expect(state(term)).toEqual(state(fresh));
    expect(replayer.reusedLines > 0).toBe(reused);
  });

  it("after a reset, lines enough to push the scrollback out write over the former lines however few their characters", async () => {
    const term = headless(12, 4, 30);
    await written(term, "old line\r\n".repeat(100));
    // The threshold for passing lines over as it stands in the page: far
    // above these few hundred characters.
    const replayer = new FrameReplayer(term, () => {});
    const replay = "y\r\n".repeat(60);
    await new Promise<void>((resolve) => {
      replayer.reset();
      writeChunked(replayer, replay, resolve, 64);
    });
    const fresh = headless(12, 4, 30);
    await written(fresh, replay);
    expect(state(term)).toEqual(state(fresh));
    expect(replayer.reusedLines).toBeGreaterThan(0);
    expect(replayer.passedOver).toBe(0);
  });

  // A catch-up that shows the screen first, then the whole history after a
  // second reset: the lines the first reset let go of are what the history
  // is written over, and the terminal ends as it would have without them.
  // A grid given as [cols, rows] is a grid change between writes.
  it.each([
    ["a history longer than the scrollback", ["y\r\n".repeat(100) + "$ "], true],
    ["a history shorter than the scrollback", ["y\r\n".repeat(10) + "$ "], true],
    ["a screen without a line feed", ["$ "], false],
    ["a grid change in the middle", ["y\r\n".repeat(10), [10, 3], "y\r\n".repeat(5) + "$ "], true],
    ["the scrollback erased in the middle", ["y\r\n".repeat(12) + "\x1b[3J" + "y\r\n".repeat(6) + "$ "], true],
    // The lines written over before it go with the buffer it replaces.
    ["a reset in the middle", ["y\r\n".repeat(12) + "\x1bc" + "y\r\n".repeat(6) + "$ "], false],
    [
      "the alternate screen in the middle",
      ["y\r\n".repeat(8) + "\x1b[?1049h" + "a\r\n".repeat(50) + "\x1b[?1049l$ "],
      true,
    ],
    ["a scroll region at the top", ["y\r\n".repeat(5) + "\x1b[1;3r" + "y\r\n".repeat(20) + "\x1b[r$ "], true],
    // Lines scrolled inside a region are made anew, over the ones written over before it.
    ["a scroll region below the top", ["y\r\n".repeat(5) + "\x1b[2;4r" + "y\r\n".repeat(20) + "\x1b[r$ "], false],
  ])("a screen first, then %s: ends as on a fresh terminal", async (_name, history, reused) => {
    type Step = string | number[];
    const replay = (replayer: FrameReplayer, steps: readonly Step[], keep: boolean) =>
      new Promise<void>((resolve) => {
        replayer.reset(keep);
        for (const step of steps) {
          if (typeof step === "string") writeChunked(replayer, step, undefined, 64);
          else replayer.applyGrid(step[0], step[1]);
        }
        replayer.write("", resolve);
      });
    type Lines = { get(i: number): object; length: number };
    const lines = (t: Terminal) =>
      (t as unknown as { _core: { _bufferService: { buffers: { normal: { lines: Lines } } } } })._core._bufferService
        .buffers.normal.lines;
    const term = headless(12, 4, 30);
    await written(term, "old line\r\n".repeat(100));
    const old = new Set<object>();
    for (let i = 0; i < lines(term).length; i++) old.add(lines(term).get(i));
    const replayer = new FrameReplayer(term, () => {});
    await replay(replayer, ["screen\r\n$ "], true);
    // Where the terminal last said its view stands: a scroll area follows that.
    let announced: number | null = null;
    term.onScroll((position) => (announced = position));
    await replay(replayer, history as Step[], false);

    const fresh = headless(12, 4, 30);
    await replay(new FrameReplayer(fresh, () => {}), history as Step[], false);
    expect(state(term)).toEqual(state(fresh));
    if (announced !== null) expect(announced).toBe(term.buffer.active.viewportY);
    let writtenOver = 0;
    for (let i = 0; i < lines(term).length; i++) if (old.has(lines(term).get(i))) writtenOver++;
    expect(writtenOver > 0).toBe(reused);
    expect(replayer.reusedLines >= writtenOver).toBe(true);
  });

  // Output after the screen shown first, before the whole history comes: a
  // flood that pushes the scrollback out writes over the kept lines; fewer
  // lines, yet more than a few screens, let them go (the kept lines and the
  // flood's new ones would otherwise be alive at once, for as long as the
  // flood goes on), and the history is written over the screen's own lines.
  it.each([
    ["a flood long enough to push the scrollback out", "y\r\n".repeat(100), true],
    ["lines enough to fill a few screens", "y\r\n".repeat(20), false],
  ])("a screen first, then %s, then the whole history", async (_name, flood, reused) => {
    type Lines = { get(i: number): object; length: number };
    const lines = (t: Terminal) =>
      (t as unknown as { _core: { _bufferService: { buffers: { normal: { lines: Lines } } } } })._core._bufferService
        .buffers.normal.lines;
    const term = headless(12, 4, 30);
    await written(term, "old line\r\n".repeat(100));
    const old = new Set<object>();
    for (let i = 0; i < lines(term).length; i++) old.add(lines(term).get(i));
    const replayer = new FrameReplayer(term, () => {});
    const history = "h\r\n".repeat(50) + "$ ";
    await new Promise<void>((resolve) => {
      replayer.reset(true);
      replayer.write("screen\r\n$ ");
      replayer.write(flood, undefined, true);
      replayer.write("", resolve);
    });
    await new Promise<void>((resolve) => {
      replayer.reset();
      writeChunked(replayer, history, resolve, 64);
    });
    const fresh = headless(12, 4, 30);
    await written(fresh, history);
    expect(state(term)).toEqual(state(fresh));
    let writtenOver = 0;
    for (let i = 0; i < lines(term).length; i++) if (old.has(lines(term).get(i))) writtenOver++;
    expect(writtenOver > 0).toBe(reused);
  });

  it("kept lines wait for the next reset only: a reset without keeping writes on fresh lines after it", async () => {
    const term = headless(12, 4, 30);
    await written(term, "old line\r\n".repeat(100));
    const replayer = new FrameReplayer(term, () => {});
    await new Promise<void>((resolve) => {
      replayer.reset(true);
      replayer.write("screen\r\n$ ");
      replayer.reset();
      replayer.write("y\r\n".repeat(5), resolve);
    });
    await new Promise<void>((resolve) => {
      replayer.reset();
      replayer.write("y\r\n".repeat(5) + "$ ", resolve);
    });
    const fresh = headless(12, 4, 30);
    await written(fresh, "y\r\n".repeat(5) + "$ ");
    expect(state(term)).toEqual(state(fresh));
  });

  it.each([
    [
      "stops at the first character that is not plain",
      ["a\r\n".repeat(10), "\x07", "b\r\n".repeat(10)],
      10,
      { read: 31, feeds: 10 },
    ],
    ["keeps the lines asked for", ["a\r\n".repeat(10)], 3, { writes: 0, chars: 21, sync: null }],
    ["cuts only after CR LF", ["a\n".repeat(6) + "a\r\n" + "a\n".repeat(6)], 3, { writes: 0, chars: 15, sync: null }],
    [
      "passes over whole writes and the hold between them",
      ["a\r\n", HOLD, "b\r\n", RELEASE, "c\r\n"],
      1,
      { writes: 3, chars: 0, sync: HOLD },
    ],
    ["too few lines", ["a\r\n".repeat(3)], 3, { read: 9, feeds: 3 }],
  ])("%s", (_name, texts, keep, expected) => {
    expect(scrollPast(texts as string[], keep as number, 1)).toEqual(expected);
  });
});
