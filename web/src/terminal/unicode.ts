// Character widths shared by every terminal of the page and by the history
// worker: the graphemes addon's Unicode 15 rules, with the code points newer
// Unicode made wide forced to two cells.

import { UnicodeGraphemesAddon } from "@xterm/addon-unicode-graphemes";
import type { IUnicodeVersionProvider } from "@xterm/xterm";
import type { TermLike } from "./term-like";

export const UNICODE_VERSION = "18-graphemes";

/** Sorted, inclusive ranges of code points drawn two cells wide. */
export const FORCED_WIDE: readonly (readonly [number, number])[] = [
  [0x2630, 0x2637],
  [0x268a, 0x268f],
  [0x2ffc, 0x2fff],
  [0x31e4, 0x31e5],
  [0x31ef, 0x31ef],
  [0x4dc0, 0x4dff],
  [0x16ff2, 0x16ff6],
  [0x187f8, 0x187ff],
  [0x18cd6, 0x18cda],
  [0x18cff, 0x18cff],
  [0x18d09, 0x18d20],
  [0x18d80, 0x18df2],
  [0x18e00, 0x19191],
  [0x191a0, 0x191d2],
  [0x1aff0, 0x1aff3],
  [0x1aff5, 0x1affb],
  [0x1affd, 0x1affe],
  [0x1b11f, 0x1b128],
  [0x1b132, 0x1b132],
  [0x1b155, 0x1b155],
  [0x1b168, 0x1b168],
  [0x1d300, 0x1d356],
  [0x1d360, 0x1d376],
  [0x1f1ae, 0x1f1ae],
  [0x1f6d8, 0x1f6d9],
  [0x1f6dc, 0x1f6df],
  [0x1f7da, 0x1f7da],
  [0x1f7f0, 0x1f7f0],
  [0x1f979, 0x1f979],
  [0x1f9cc, 0x1f9cc],
  [0x1fa75, 0x1fa77],
  [0x1fa7b, 0x1fa7c],
  [0x1fa87, 0x1fa8f],
  [0x1faa9, 0x1faaf],
  [0x1fab7, 0x1fabf],
  [0x1fac3, 0x1fac6],
  [0x1fac8, 0x1fac8],
  [0x1facc, 0x1facf],
  [0x1fad7, 0x1fadd],
  [0x1fadf, 0x1faeb],
  [0x1faef, 0x1fafa],
];

export function isForcedWide(codepoint: number): boolean {
  if (codepoint < FORCED_WIDE[0][0]) return false; // most text: one comparison
  let lo = 0;
  let hi = FORCED_WIDE.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const [start, end] = FORCED_WIDE[mid];
    if (codepoint < start) hi = mid - 1;
    else if (codepoint > end) lo = mid + 1;
    else return true;
  }
  return false;
}

/** The width field of a character-properties value (bits 1 and 2). */
const WIDTH_MASK = 0b110;

export function wrapProvider(base: IUnicodeVersionProvider): IUnicodeVersionProvider {
  return {
    version: UNICODE_VERSION,
    wcwidth: (cp) => (isForcedWide(cp) ? 2 : base.wcwidth(cp)),
    charProperties: (cp, preceding) => {
      const props = base.charProperties(cp, preceding);
      if (!isForcedWide(cp) || (props & WIDTH_MASK) >> 1 === 2) return props;
      return (props & ~WIDTH_MASK) | (2 << 1);
    },
  };
}

export function installUnicode(term: TermLike): void {
  const addon = new UnicodeGraphemesAddon();
  (term as { loadAddon(addon: unknown): void }).loadAddon(addon);
  const base = (addon as unknown as { _provider15Graphemes?: IUnicodeVersionProvider })._provider15Graphemes;
  if (!base) {
    throw new Error("@xterm/addon-unicode-graphemes no longer exposes _provider15Graphemes; update terminal-unicode");
  }
  term.unicode.register(wrapProvider(base));
  term.unicode.activeVersion = UNICODE_VERSION;
}
