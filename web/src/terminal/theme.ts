// Terminal colours: the host's scheme table, resolving the host's theme into
// one scheme per appearance, applying it to a running terminal, and the
// options every pane's terminal is created with.

import type { ITerminalOptions, ITheme } from "@xterm/xterm";
import type { TerminalSchemeWire, TerminalThemeSettings } from "../bridge/types";
import table from "./schemes.json";
import type { TermLike } from "./term-like";

export const ANSI_NAMES = [
  "black",
  "red",
  "green",
  "yellow",
  "blue",
  "magenta",
  "cyan",
  "white",
  "brightBlack",
  "brightRed",
  "brightGreen",
  "brightYellow",
  "brightBlue",
  "brightMagenta",
  "brightCyan",
  "brightWhite",
] as const;

export type Mode = "dark" | "light";
export type AnsiName = (typeof ANSI_NAMES)[number];

export interface TerminalScheme {
  id: string;
  name: string;
  mode: Mode;
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  ansi: Record<AnsiName, string>;
}

export interface SchemeOption {
  id: string;
  name: string;
  mode: Mode;
}

export interface ResolvedTheme {
  settings: { darkSchemeId: string; lightSchemeId: string; highContrast: boolean };
  dark: TerminalScheme;
  light: TerminalScheme;
  options: { dark: SchemeOption[]; light: SchemeOption[] };
}

export const SCHEMES = table.schemes as TerminalScheme[];
export const DEFAULT_SCHEME: Record<Mode, string> = {
  dark: table.defaultDarkSchemeId,
  light: table.defaultLightSchemeId,
};

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

export function isCompleteScheme(value: TerminalSchemeWire | undefined, mode: Mode): value is TerminalScheme {
  if (!value || typeof value !== "object" || typeof value.id !== "string" || value.mode !== mode) return false;
  const colours = [value.background, value.foreground, value.cursor, value.cursorAccent, value.selectionBackground];
  if (!colours.every(nonEmpty)) return false;
  const ansi = value.ansi as Record<string, unknown> | undefined;
  return !!ansi && typeof ansi === "object" && ANSI_NAMES.every((name) => nonEmpty(ansi[name]));
}

function schemeFor(mode: Mode, wire: TerminalSchemeWire | undefined, id: string | undefined): TerminalScheme {
  if (isCompleteScheme(wire, mode)) return wire;
  const byId = SCHEMES.find((s) => s.id === id && s.mode === mode);
  return byId ?? SCHEMES.find((s) => s.id === DEFAULT_SCHEME[mode])!;
}

export function resolveTerminalTheme(host: TerminalThemeSettings | undefined): ResolvedTheme {
  const dark = schemeFor("dark", host?.dark, host?.darkSchemeId);
  const light = schemeFor("light", host?.light, host?.lightSchemeId);
  const valid = (Array.isArray(host?.options) ? host!.options : []).filter(
    (o): o is SchemeOption =>
      !!o &&
      typeof (o as SchemeOption).id === "string" &&
      typeof (o as SchemeOption).name === "string" &&
      ((o as SchemeOption).mode === "dark" || (o as SchemeOption).mode === "light"),
  );
  const all = valid.length
    ? valid.map(({ id, name, mode }) => ({ id, name, mode }))
    : SCHEMES.map(({ id, name, mode }) => ({ id, name, mode }));
  const perMode = (mode: Mode, chosen: TerminalScheme) => {
    const list = all.filter((o) => o.mode === mode);
    if (!list.some((o) => o.id === chosen.id)) list.unshift({ id: chosen.id, name: chosen.name, mode });
    return list;
  };
  return {
    settings: { darkSchemeId: dark.id, lightSchemeId: light.id, highContrast: host?.highContrast === true },
    dark,
    light,
    options: { dark: perMode("dark", dark), light: perMode("light", light) },
  };
}

export function terminalThemeOf(scheme: TerminalScheme): ITheme {
  return {
    background: scheme.background,
    foreground: scheme.foreground,
    cursor: scheme.cursor,
    cursorAccent: scheme.cursorAccent,
    selectionBackground: scheme.selectionBackground,
    ...scheme.ansi,
  };
}

export const contrastRatio = (highContrast: boolean) => (highContrast ? 3 : 1);

export const schemeReport = (mode: Mode) => (mode === "dark" ? "\x1b[?997;1n" : "\x1b[?997;2n");

/** What was applied to one terminal last: the colour-scheme report goes out only on a change. */
export interface AppliedTheme {
  schemeId?: string;
}

export function applyTerminalTheme(
  term: TermLike & { input(data: string, wasUserInput?: boolean): void },
  scheme: TerminalScheme,
  highContrast: boolean,
  applied: AppliedTheme,
): void {
  term.options.theme = terminalThemeOf(scheme);
  if (applied.schemeId !== undefined && applied.schemeId !== scheme.id) {
    term.input(schemeReport(scheme.mode), false);
  }
  applied.schemeId = scheme.id;
  const ratio = contrastRatio(highContrast);
  if (term.options.minimumContrastRatio !== ratio) term.options.minimumContrastRatio = ratio;
}

/** Answers a program asking whether the colours are dark or light (CSI ? 996 n). */
export function installSchemeQuery(
  term: TermLike & { input(data: string, wasUserInput?: boolean): void },
  currentMode: () => Mode,
): { dispose(): void } {
  return term.parser.registerCsiHandler({ prefix: "?", final: "n" }, (params) => {
    if (params.length !== 1 || params[0] !== 996) return false;
    term.input(schemeReport(currentMode()), false);
    return true;
  });
}

export const BASE_FONT_SIZE = 14;
export const FONT_FAMILY = '"Cascadia Code", "Cascadia Mono", "DejaVu Sans Mono", "Liberation Mono", monospace';

export function terminalOptions(scheme: TerminalScheme, highContrast: boolean): ITerminalOptions {
  return {
    allowProposedApi: true,
    scrollback: 50000,
    reflowCursorLine: true,
    vtExtensions: { kittyKeyboard: true },
    cursorBlink: true,
    cursorStyle: "bar",
    fontSize: BASE_FONT_SIZE,
    lineHeight: 1,
    rightClickSelectsWord: false,
    fontFamily: FONT_FAMILY,
    theme: terminalThemeOf(scheme),
    minimumContrastRatio: contrastRatio(highContrast),
  };
}

/** The options of the worker's headless terminal: the same text model, nothing drawn. */
export const HEADLESS_OPTIONS = {
  allowProposedApi: true,
  scrollback: 50000,
  reflowCursorLine: true,
  vtExtensions: { kittyKeyboard: true },
} as const;
