import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/headless";
import {
  applyTerminalTheme,
  installSchemeQuery,
  resolveTerminalTheme,
  SCHEMES,
  type TerminalScheme,
} from "../../src/terminal/theme";
import { FORCED_WIDE, installUnicode, isForcedWide, wrapProvider } from "../../src/terminal/unicode";
import { headless, written } from "./headless";

const campbell = SCHEMES.find((s) => s.id === "campbell")!;
const solarizedLight = SCHEMES.find((s) => s.id === "iterm2-solarized-light")!;

describe("resolving the host's theme", () => {
  const broken = { ...campbell, id: "custom", ansi: { ...campbell.ansi, brightWhite: "" } };
  it.each([
    ["nothing from the host: the defaults", undefined, "iterm2-dark-background", "iterm2-light-background"],
    [
      "complete schemes from the host are used",
      { dark: { ...campbell, id: "custom" }, light: solarizedLight },
      "custom",
      "iterm2-solarized-light",
    ],
    [
      "a dark scheme lacking one colour falls back to its id",
      { dark: broken, darkSchemeId: "campbell" },
      "campbell",
      "iterm2-light-background",
    ],
    [
      "an unknown id falls back to the default",
      { dark: broken, darkSchemeId: "nope" },
      "iterm2-dark-background",
      "iterm2-light-background",
    ],
    [
      "a light id given as dark falls back to the default",
      { darkSchemeId: "one-half-light" },
      "iterm2-dark-background",
      "iterm2-light-background",
    ],
    [
      "a scheme of the wrong mode is not used",
      { light: campbell },
      "iterm2-dark-background",
      "iterm2-light-background",
    ],
  ])("%s", (_n, host, dark, light) => {
    const theme = resolveTerminalTheme(host as never);
    expect([theme.dark.id, theme.light.id]).toEqual([dark, light]);
  });

  it("options: the host's valid entries, the chosen scheme put first when missing", () => {
    const theme = resolveTerminalTheme({
      dark: { ...campbell, id: "custom", name: "Custom" },
      options: [{ id: "campbell", name: "Campbell", mode: "dark" }, { id: 3 }, { id: "x", name: "X", mode: "sepia" }],
      highContrast: true,
    } as never);
    expect(theme.options.dark.map((o) => o.id)).toEqual(["custom", "campbell"]);
    expect(theme.options.light.map((o) => o.id)).toEqual(["iterm2-light-background"]);
    expect(theme.settings).toEqual({
      darkSchemeId: "custom",
      lightSchemeId: "iterm2-light-background",
      highContrast: true,
    });
  });

  it("without host options: the table's eleven", () => {
    const theme = resolveTerminalTheme(undefined);
    expect(theme.options.dark.length + theme.options.light.length).toBe(11);
  });
});

describe("a theme change on a running terminal", () => {
  const inputs = (term: Terminal) => {
    const seen: string[] = [];
    term.onData((d) => seen.push(d));
    return seen;
  };
  const scheme = (id: string) => SCHEMES.find((s) => s.id === id) as TerminalScheme;

  it("the first theme says nothing; a new scheme reports its mode; contrast follows high contrast", () => {
    const term = headless();
    const seen = inputs(term);
    const applied = {};
    applyTerminalTheme(term as never, scheme("campbell"), false, applied);
    expect(seen).toEqual([]);
    applyTerminalTheme(term as never, scheme("iterm2-solarized-dark"), true, applied);
    expect(seen).toEqual(["\x1b[?997;1n"]);
    expect(term.options.minimumContrastRatio).toBe(3);
    applyTerminalTheme(term as never, scheme("one-half-light"), false, applied);
    expect(seen).toEqual(["\x1b[?997;1n", "\x1b[?997;2n"]);
    expect(term.options.minimumContrastRatio).toBe(1);
  });

  it("answers CSI ? 996 n with the current mode and leaves other queries to the terminal", async () => {
    const term = headless();
    const seen = inputs(term);
    let mode: "dark" | "light" = "dark";
    installSchemeQuery(term as never, () => mode);
    await written(term, "\x1b[?996n");
    mode = "light";
    await written(term, "\x1b[?996n\x1b[?996;1n\x1b[6n");
    expect(seen).toEqual(["\x1b[?997;1n", "\x1b[?997;2n", "\x1b[1;1R"]);
  });
});

describe("Unicode widths", () => {
  it("the forced-wide table is sorted and has 41 ranges", () => {
    expect(FORCED_WIDE.length).toBe(41);
    for (let i = 1; i < FORCED_WIDE.length; i++) expect(FORCED_WIDE[i][0]).toBeGreaterThan(FORCED_WIDE[i - 1][1]);
  });
  it.each([
    [0x2630, true],
    [0x2637, true],
    [0x2638, false],
    [0x1fa75, true],
    [0x1faef, true],
    [0x1fafb, false],
    [0x41, false],
  ])("U+%s forced wide: %s", (cp, want) => expect(isForcedWide(cp)).toBe(want));

  it("the wrapper sets the width field of forced-wide code points", () => {
    const base = { version: "15", wcwidth: () => 1 as const, charProperties: () => (7 << 3) | (1 << 1) };
    const wrapped = wrapProvider(base);
    expect(wrapped.version).toBe("18-graphemes");
    expect(wrapped.wcwidth(0x1fa75)).toBe(2);
    expect(wrapped.wcwidth(0x41)).toBe(1);
    expect((wrapped.charProperties(0x1fa75, 0) >> 1) & 3).toBe(2);
    expect(wrapped.charProperties(0x1fa75, 0) >> 3).toBe(7);
    expect(wrapped.charProperties(0x41, 0)).toBe(base.charProperties());
  });

  it("U+1FA75 takes two cells in a terminal with the provider", async () => {
    const term = headless(20, 2);
    installUnicode(term);
    expect(term.unicode.activeVersion).toBe("18-graphemes");
    await written(term, "\u{1FA75}x");
    expect(term.buffer.active.cursorX).toBe(3);
  });
});
