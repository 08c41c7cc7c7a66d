import { describe, expect, it } from "vitest";
import {
  paletteColour,
  previewAllowed,
  previewDelay,
  previewHeight,
  previewPlacement,
  previewRows,
  screenPreview,
  sessionStatusText,
} from "../../src/terminal/preview";
import { SCHEMES } from "../../src/terminal/theme";
import { headless, written } from "./headless";

const scheme = SCHEMES.find((s) => s.id === "iterm2-dark-background")!;

describe("preview colours", () => {
  it.each([
    [1, scheme.ansi.red],
    [16, "#000000"],
    [21, "#0000ff"],
    [196, "#ff0000"],
    [232, "#080808"],
    [255, "#eeeeee"],
  ])("palette %i", (i, want) => expect(paletteColour(i, scheme)).toBe(want));
});

describe("screen preview", () => {
  it("groups cells into styled runs, swaps inverse colours and skips the second half of wide cells", async () => {
    const term = headless(12, 2);
    await written(term, "a\x1b[1;31mbc\x1b[0m\x1b[7md\x1b[0m\x1b[38;2;1;2;3m界\x1b[0m");
    const { rows, background } = screenPreview(term as never, scheme);
    expect(background).toBe(scheme.background);
    expect(rows[0].slice(0, 5)).toEqual([
      { text: "a" },
      { text: "bc", fg: scheme.ansi.red, bold: true },
      { text: "d", fg: scheme.background, bg: scheme.foreground },
      { text: "界", fg: "#010203" },
      { text: "      " },
    ]);
  });

  it("trims trailing plain blanks and empty rows, keeping the last 30", () => {
    const rows = [
      [{ text: "x  " }, { text: "   " }],
      [{ text: "  ", bg: "#111111" }],
      ...Array.from({ length: 3 }, () => [{ text: "   " }]),
    ];
    expect(previewRows(rows)).toEqual([[{ text: "x" }], [{ text: "  ", bg: "#111111" }]]);
    const many = Array.from({ length: 40 }, (_, i) => [{ text: String(i) }]);
    expect(previewRows(many)[0]).toEqual([{ text: "10" }]);
  });
});

describe("hover card rules", () => {
  it.each([
    [{ closing: false, overlayOpen: false, dragging: false, visible: false }, true],
    [{ closing: true, overlayOpen: false, dragging: false, visible: false }, false],
    [{ closing: false, overlayOpen: false, dragging: false, visible: true }, false],
  ])("allowed %j", (o, want) => expect(previewAllowed(o)).toBe(want));
  it("delay", () => {
    expect(previewDelay(true, null, 0)).toBe(0);
    expect(previewDelay(false, 1000, 1499)).toBe(0);
    expect(previewDelay(false, 1000, 1500)).toBe(300);
    expect(previewDelay(false, null, 0)).toBe(300);
  });
  it("placement below when it fits, else above", () => {
    expect(previewPlacement({ left: 900, top: 40, bottom: 70 }, 300, 200, { width: 1000, height: 800 })).toEqual({
      left: 692,
      top: 76,
    });
    expect(previewPlacement({ left: 0, top: 700, bottom: 730 }, 300, 200, { width: 1000, height: 800 })).toEqual({
      left: 8,
      top: 494,
    });
  });
  it("height and status", () => {
    expect(previewHeight(0)).toBe(101);
    expect(previewHeight(10)).toBeCloseTo(131.35);
    expect(sessionStatusText("running", {})).toBe("Running");
    expect(sessionStatusText("idle", { exited: true, exitCode: 2 })).toBe("Exited (2)");
    expect(sessionStatusText("idle", { exited: true })).toBe("Exited (unknown)");
  });
});
