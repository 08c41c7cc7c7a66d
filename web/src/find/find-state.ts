// The find bar's state and the colours of its highlights, as plain data.

import type { TerminalScheme } from "../terminal/theme";

export interface FindState {
  open: boolean;
  query: string;
  /** The active match, -1 for none. */
  index: number;
  count: number;
}

export const CLOSED: FindState = { open: false, query: "", index: -1, count: 0 };

/** Opening: a one-line selection becomes the query. */
export function openWith(state: FindState, selection: string): FindState {
  const text = selection.trim();
  if (text === "" || /[\r\n]/.test(text)) return { ...state, open: true };
  if (text === state.query) return { ...state, open: true };
  return { open: true, query: text, index: -1, count: 0 };
}

/** A new query, or null when it is the same one. */
export function withQuery(state: FindState, query: string): FindState | null {
  if (query === state.query) return null;
  return { ...state, query, index: -1, count: 0 };
}

export function withResults(state: FindState, resultIndex: number, resultCount: number): FindState {
  const count = Math.max(0, resultCount);
  const index = count > 0 && resultIndex >= 0 && resultIndex < count ? resultIndex : -1;
  return { ...state, index, count };
}

export function closed(state: FindState): FindState {
  return { ...state, open: false, index: -1, count: 0 };
}

export function countLabel(state: FindState): string {
  if (state.query === "") return "";
  if (state.count === 0) return "No results";
  if (state.index < 0) return String(state.count);
  return `${state.index + 1}/${state.count}`;
}

/** The find bar raises the terminal's contrast while it shows matches. */
export const raisesContrast = (state: FindState) => state.open && state.count > 0;

const HEX6 = /^#[0-9a-fA-F]{6}$/;

function mix(background: string, colour: string, amount: number): string {
  if (!HEX6.test(background) || !HEX6.test(colour)) return colour;
  const channel = (hex: string, i: number) => parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16);
  let out = "#";
  for (let i = 0; i < 3; i++) {
    const b = channel(background, i);
    const v = Math.round(b + (channel(colour, i) - b) * amount);
    out += v.toString(16).padStart(2, "0");
  }
  return out;
}

export function searchDecorations(scheme: Pick<TerminalScheme, "background" | "foreground" | "ansi">) {
  const yellow = scheme.ansi.yellow;
  return {
    matchBackground: mix(scheme.background, yellow, 0.4),
    matchOverviewRuler: yellow,
    activeMatchBackground: yellow,
    activeMatchBorder: scheme.foreground,
    activeMatchColorOverviewRuler: scheme.foreground,
  };
}
