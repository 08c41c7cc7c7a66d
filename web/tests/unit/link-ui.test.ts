import { describe, expect, it } from "vitest";
import {
  cellColour,
  contrast,
  HINT_CONTRAST,
  hintOpacity,
  markAlpha,
  paletteColour,
  parseColour,
  smallestAlpha,
  blend,
  type CellLike,
} from "../../src/links/contrast";
import { menuPosition } from "../../src/links/menu-position";

describe("menu position", () => {
  const win = { width: 800, height: 600 };
  it.each([
    ["below the text", { x: 300, top: 100, bottom: 120 }, { left: 196, top: 126 }],
    ["kept 10 px from the left", { x: 20, top: 100, bottom: 120 }, { left: 10, top: 126 }],
    ["kept 10 px from the right", { x: 790, top: 100, bottom: 120 }, { left: 582, top: 126 }],
    ["above when below does not fit", { x: 300, top: 500, bottom: 520 }, { left: 196, top: 360 }],
    ["exactly fitting below", { x: 300, top: 430, bottom: 450 }, { left: 196, top: 456 }],
    ["neither: pinned to the bottom", { x: 300, top: 100, bottom: 500 }, { left: 196, top: 456 }],
  ])("%s", (_n, anchor, want) => expect(menuPosition(anchor, win)).toEqual(want));

  it("a window narrower than the menu keeps the left margin", () => {
    expect(menuPosition({ x: 50, top: 10, bottom: 20 }, { width: 150, height: 100 })).toEqual({ left: 10, top: 10 });
  });
});

describe("colours", () => {
  it.each([
    ["#abc", [170, 187, 204]],
    ["#a0b1c2", [160, 177, 194]],
    ["#a0b1c2ff", [160, 177, 194]],
    ["rgb(1, 2, 3)", [1, 2, 3]],
    ["rgba(1, 2, 3, 0.5)", [1, 2, 3]],
    ["rgba(0, 0, 0, 0)", null],
    ["transparent", null],
    ["#12", null],
  ])("parses %s", (text, want) => expect(parseColour(text)).toEqual(want));

  it("contrast follows the usual luminance formula", () => {
    expect(contrast([0, 0, 0], [255, 255, 255])).toBeCloseTo(21, 5);
    expect(contrast([255, 255, 255], [255, 255, 255])).toBe(1);
  });

  it("the smallest alpha reaches the target and no less", () => {
    const surface: [number, number, number] = [250, 250, 250];
    const a = smallestAlpha([0, 0, 0], surface, HINT_CONTRAST);
    expect(contrast(blend([0, 0, 0], surface, a), surface)).toBeGreaterThanOrEqual(HINT_CONTRAST);
    expect(contrast(blend([0, 0, 0], surface, a - 0.001), surface)).toBeLessThan(HINT_CONTRAST);
    expect(smallestAlpha([250, 250, 250], surface, 2)).toBe(1);
  });

  it.each([
    ["a dark surface", "#ffffff", [20, 20, 20], 0.2],
    ["an unparsable colour", "currentColor", [250, 250, 250], 0.13],
  ])("hint opacity on %s", (_n, colour, surface, want) =>
    expect(hintOpacity(colour, surface as [number, number, number])).toBe(want),
  );

  it("mark alpha is 0.8 on a dark surface and about 0.8 on the reference surface", () => {
    expect(markAlpha([0, 0, 0])).toBe(0.8);
    expect(markAlpha([250, 250, 250])).toBeCloseTo(0.8, 3);
  });

  it.each([
    [1, "#cc0000"],
    [9, "#ef2929"],
    [16, "#000000"],
    [21, "#0000ff"],
    [196, "#ff0000"],
    [231, "#ffffff"],
    [232, "#080808"],
    [255, "#eeeeee"],
  ])("palette %i", (index, want) => expect(paletteColour(index, {})).toBe(want));

  const cell = (o: Partial<Record<keyof CellLike, unknown>>): CellLike =>
    ({
      isInverse: () => 0,
      isBold: () => 0,
      isFgDefault: () => false,
      isFgRGB: () => false,
      isFgPalette: () => false,
      getFgColor: () => 0,
      isBgDefault: () => false,
      isBgRGB: () => false,
      isBgPalette: () => false,
      getBgColor: () => 0,
      ...Object.fromEntries(Object.entries(o).map(([k, v]) => [k, () => v])),
    }) as CellLike;

  it.each([
    ["default foreground", cell({ isFgDefault: true }), "#ddd"],
    ["default background when inverse", cell({ isInverse: 1, isBgDefault: true }), "#111"],
    ["true colour", cell({ isFgRGB: true, getFgColor: 0x00ff80 }), "#00ff80"],
    ["bold low palette moves up", cell({ isFgPalette: true, getFgColor: 1, isBold: 1 }), "#ef2929"],
    ["theme palette", cell({ isFgPalette: true, getFgColor: 2 }), "#00aa00"],
    ["no cell", undefined, "currentColor"],
  ])("cell colour: %s", (_n, c, want) =>
    expect(cellColour(c, { foreground: "#ddd", background: "#111", green: "#00aa00" })).toBe(want),
  );
});
