import { describe, expect, it } from "vitest";
import { ModeList, ModeTracker } from "../../src/terminal/mode-tracker";
import { headless, written } from "./headless";

describe("ModeList preamble", () => {
  it.each([
    ["nothing set", [], ""],
    [
      "mouse on",
      [
        [1000, true],
        [1006, true],
      ],
      "\x1b[?1000h\x1b[?1006h",
    ],
    [
      "a default state first is skipped",
      [
        [25, true],
        [1, true],
      ],
      "\x1b[?1h",
    ],
    [
      "a default state after a write is kept",
      [
        [1, true],
        [25, true],
      ],
      "\x1b[?1h\x1b[?25h",
    ],
    ["cursor hidden", [[25, false]], "\x1b[?25l"],
    [
      "1049 then 47: alternate entries never written",
      [
        [1049, true],
        [47, true],
        [2004, true],
      ],
      "\x1b[?2004h",
    ],
    [
      "untracked modes ignored",
      [
        [12, true],
        [2026, true],
      ],
      "",
    ],
    [
      "the last setting of a mode wins, in its new place",
      [
        [1, true],
        [2004, true],
        [1, false],
      ],
      "\x1b[?2004h\x1b[?1l",
    ],
  ] as [string, [number, boolean][], string][])("%s", (_n, sets, preamble) => {
    const list = new ModeList();
    for (const [m, on] of sets) list.set(m, on);
    expect(list.preamble(false)).toBe(preamble);
  });

  it("only the last alternate-screen entry is kept", () => {
    const list = new ModeList();
    list.set(1049, true);
    list.set(47, true);
    expect(list.entries).toEqual([{ mode: 47, on: true }]);
  });
});

describe("ModeTracker on a terminal", () => {
  it.each([
    ["soft reset", "\x1b[!p"],
    ["full reset", "\x1bc"],
  ])("a %s empties the preamble", async (_n, reset) => {
    const term = headless();
    const modes = new ModeTracker(term);
    await written(term, "\x1b[?1000;1006h\x1b[?25l");
    expect(modes.preamble()).toBe("\x1b[?1000h\x1b[?1006h\x1b[?25l");
    await written(term, reset);
    expect(modes.preamble()).toBe("");
    modes.dispose();
  });

  it("watches without consuming: the terminal still applies the mode", async () => {
    const term = headless();
    const modes = new ModeTracker(term);
    await written(term, "\x1b[?2004h\x1b[?1h");
    expect(term.modes.bracketedPasteMode).toBe(true);
    expect(term.modes.applicationCursorKeysMode).toBe(true);
    expect(modes.entries.length).toBe(2);
  });

  it("adds synchronized output when it is on", async () => {
    const term = headless();
    const modes = new ModeTracker(term);
    await written(term, "\x1b[?2026h");
    expect(modes.preamble()).toBe("\x1b[?2026h");
  });

  it("clear forgets modes a reset outside the parser would leave behind", async () => {
    const term = headless();
    const modes = new ModeTracker(term);
    await written(term, "\x1b[?1003h\x1b[?25l");
    term.reset(); // does not pass through the parser
    modes.clear();
    expect(modes.preamble()).toBe("");
  });
});
