// Colours for hints and marks: faint enough to stay out of the way, strong
// enough to see on whatever surface the terminal has.

import { ANSI_NAMES } from "../terminal/theme";

export type Rgb = [number, number, number];

export const DEFAULT_SURFACE: Rgb = [250, 250, 250];
const REFERENCE_TEXT: Rgb = [56, 58, 66];
export const MARK_COLOUR: Rgb = [74, 168, 255];
const HINT_REFERENCE_ALPHA = 0.13;
const MARK_REFERENCE_ALPHA = 0.8;

/** A hex colour of 3, 6 or 8 digits (alpha ignored) or an rgb()/rgba() form; null otherwise or when fully transparent. */
export function parseColour(text: string): Rgb | null {
  const s = text.trim().toLowerCase();
  let m = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(s);
  if (m) {
    const h = m[1];
    if (h.length === 3) return [0, 1, 2].map((i) => parseInt(h[i] + h[i], 16)) as Rgb;
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
  }
  m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(s);
  if (!m) return null;
  if (m[4] !== undefined && parseFloat(m[4]) === 0) return null;
  return [m[1], m[2], m[3]].map((v) => Math.round(parseFloat(v))) as Rgb;
}

export function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export function isDark(c: Rgb): boolean {
  return contrast(c, [255, 255, 255]) > contrast(c, [0, 0, 0]);
}

export function blend(c: Rgb, surface: Rgb, alpha: number): Rgb {
  return [0, 1, 2].map((i) => c[i] * alpha + surface[i] * (1 - alpha)) as Rgb;
}

/** The smallest alpha at which the colour over the surface reaches the target contrast. */
export function smallestAlpha(c: Rgb, surface: Rgb, target: number): number {
  if (contrast(c, surface) <= target) return 1;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 20; i++) {
    const mid = (lo + hi) / 2;
    if (contrast(blend(c, surface, mid), surface) >= target) hi = mid;
    else lo = mid;
  }
  return hi;
}

export const HINT_CONTRAST = contrast(blend(REFERENCE_TEXT, DEFAULT_SURFACE, HINT_REFERENCE_ALPHA), DEFAULT_SURFACE);
export const MARK_CONTRAST = contrast(blend(MARK_COLOUR, DEFAULT_SURFACE, MARK_REFERENCE_ALPHA), DEFAULT_SURFACE);

/** The underline's opacity for a text colour on a surface. */
export function hintOpacity(colour: string, surface: Rgb): number {
  const c = parseColour(colour);
  if (!c) return HINT_REFERENCE_ALPHA;
  return isDark(surface) ? 0.2 : smallestAlpha(c, surface, HINT_CONTRAST);
}

export function markAlpha(surface: Rgb): number {
  return isDark(surface) ? MARK_REFERENCE_ALPHA : smallestAlpha(MARK_COLOUR, surface, MARK_CONTRAST);
}

/** The surface behind an element: its own or its nearest ancestor's background that shows. */
export function surfaceOf(el: Element | null): Rgb {
  for (let e = el; e; e = e.parentElement) {
    const bg = getComputedStyle(e).backgroundColor;
    if (bg && bg !== "transparent") {
      const c = parseColour(bg);
      if (c) return c;
    }
  }
  return DEFAULT_SURFACE;
}

const FALLBACK_ANSI = [
  "#2e3436",
  "#cc0000",
  "#4e9a06",
  "#c4a000",
  "#3465a4",
  "#75507b",
  "#06989a",
  "#d3d7cf",
  "#555753",
  "#ef2929",
  "#8ae234",
  "#fce94f",
  "#729fcf",
  "#ad7fa8",
  "#34e2e2",
  "#eeeeec",
];
const CUBE = [0, 95, 135, 175, 215, 255];
const hex = (n: number) => n.toString(16).padStart(2, "0");

export function paletteColour(index: number, theme: Record<string, string | undefined>): string {
  if (index < 16) return theme[ANSI_NAMES[index]] ?? FALLBACK_ANSI[index];
  if (index < 232) {
    const i = index - 16;
    return `#${hex(CUBE[Math.floor(i / 36)])}${hex(CUBE[Math.floor(i / 6) % 6])}${hex(CUBE[i % 6])}`;
  }
  const g = 8 + 10 * (index - 232);
  return `#${hex(g)}${hex(g)}${hex(g)}`;
}

export interface CellLike {
  isInverse(): number;
  isBold(): number;
  isFgDefault(): boolean;
  isFgRGB(): boolean;
  isFgPalette(): boolean;
  getFgColor(): number;
  isBgDefault(): boolean;
  isBgRGB(): boolean;
  isBgPalette(): boolean;
  getBgColor(): number;
}

/** The colour a cell's text shows in: its foreground, or its background when inverse. */
export function cellColour(cell: CellLike | undefined, theme: Record<string, string | undefined>): string {
  if (!cell) return "currentColor";
  const inverse = cell.isInverse() !== 0;
  const isDefault = inverse ? cell.isBgDefault() : cell.isFgDefault();
  const isRgb = inverse ? cell.isBgRGB() : cell.isFgRGB();
  const isPalette = inverse ? cell.isBgPalette() : cell.isFgPalette();
  const value = inverse ? cell.getBgColor() : cell.getFgColor();
  if (isDefault) return inverse ? (theme.background ?? "#000000") : (theme.foreground ?? "#ffffff");
  if (isRgb) return `#${value.toString(16).padStart(6, "0")}`;
  if (isPalette) {
    const index = !inverse && cell.isBold() !== 0 && value < 8 ? value + 8 : value;
    return paletteColour(index, theme);
  }
  return "currentColor";
}
