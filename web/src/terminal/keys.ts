// Keys the pane encodes itself, before the terminal's own keyboard handling:
// Control combinations with the bytes terminals send for them, and the page's
// own bindings (copy, paste, find, zoom).

import { zoomKey, type KeyLike } from "./viewport";

export interface Modifiers {
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
}

const CURSOR = /^\x1b[[O]([ABCDFH])$/;
// Page Up/Down, and Delete: a terminal keeps the modifier on every "ESC [ n ~"
// key; dropping it would make Control+Delete a plain Delete.
const TILDE = /^\x1b\[([356])~$/;

/** Applies modifiers to a key's base sequence, as terminals encode them. */
export function encodeWithModifiers(base: string, mods: Modifiers, applicationCursor: boolean): string {
  const value = 1 + (mods.shift ? 1 : 0) + (mods.alt ? 2 : 0) + (mods.ctrl ? 4 : 0);
  const cursor = CURSOR.exec(base);
  if (cursor) {
    if (value > 1) return `\x1b[1;${value}${cursor[1]}`;
    if (applicationCursor && base.startsWith("\x1b[")) return `\x1bO${cursor[1]}`;
    return base;
  }
  const tilde = TILDE.exec(base);
  if (tilde && value > 1) return `\x1b[${tilde[1]};${value}~`;
  if (base === "\t" && mods.shift) return mods.alt ? "\x1b\x1b[Z" : "\x1b[Z";
  let out = base;
  if (mods.shift && out.length === 1) out = out.toUpperCase();
  if (mods.ctrl) {
    if (out === "\x7f" || out === "\x08") out = "\x08";
    else if (out === " ") out = "\x00";
    else if (out === "?") out = "\x7f";
    else if (out.length === 1) {
      out = controlOf(out) ?? out;
    }
  }
  if (mods.alt) out = "\x1b" + out;
  return out;
}

/**
 * The control character a key gives with Control, as terminals do. Besides
 * @ A-Z [ \ ] ^ _ (their code less 64), the digit row and "/" follow the
 * long-standing table: 2 NUL, 3-7 ESC FS GS RS US, 8 DEL, / US.
 */
const CONTROL_EXTRA: Record<string, string> = {
  "2": "\x00",
  "3": "\x1b",
  "4": "\x1c",
  "5": "\x1d",
  "6": "\x1e",
  "7": "\x1f",
  "8": "\x7f",
  "/": "\x1f",
};

function controlOf(ch: string): string | undefined {
  if (ch in CONTROL_EXTRA) return CONTROL_EXTRA[ch];
  const code = ch.toUpperCase().charCodeAt(0);
  if (code >= 64 && code <= 95) return String.fromCharCode(code & 31);
  return undefined;
}

const CONTROL_KEYS: Record<string, string> = {
  Delete: "\x1b[3~",
  Enter: "\r",
  Tab: "\t",
  ArrowUp: "\x1b[A",
  ArrowDown: "\x1b[B",
  ArrowRight: "\x1b[C",
  ArrowLeft: "\x1b[D",
  Home: "\x1b[H",
  End: "\x1b[F",
};

/** What Control (without Meta) and a key send, or null when the terminal should handle the key. */
export function controlKeySequence(event: KeyLike, applicationCursor: boolean): string | null {
  if (!event.ctrlKey || event.metaKey) return null;
  const mods = { ctrl: true, alt: event.altKey, shift: event.shiftKey };
  if (event.key === "Backspace") return event.altKey ? "\x1b\x08" : "\x08";
  const base = CONTROL_KEYS[event.key] ?? ([...event.key].length === 1 ? event.key : undefined);
  if (base === undefined) return null;
  return encodeWithModifiers(base, mods, applicationCursor);
}

const TYPED_KEYS: Record<string, string> = {
  Enter: "\r",
  Backspace: "\x7f",
  Tab: "\t",
  Escape: "\x1b",
  ArrowUp: "\x1b[A",
  ArrowDown: "\x1b[B",
  ArrowRight: "\x1b[C",
  ArrowLeft: "\x1b[D",
};

/**
 * What a key typed ahead of a terminal sends: the text and editing keys and
 * Control combinations, as the terminal would have sent them. Null for keys
 * the page keeps (Control+Shift, Meta) and for keys without a plain meaning.
 */
export function typeAheadKey(event: KeyLike): string | null {
  if (event.metaKey) return null;
  if (event.ctrlKey) return event.shiftKey ? null : controlKeySequence(event, false);
  const base = TYPED_KEYS[event.key] ?? ([...event.key].length === 1 ? event.key : undefined);
  if (base === undefined) return null;
  return event.altKey ? "\x1b" + base : base;
}

export type PageKey = "copy" | "paste" | "find" | "zoom" | null;

/**
 * The page's own bindings: Control+Shift+C, V and F copy, paste and find, as on
 * every Linux terminal (Control+C and Control+V alone reach the program);
 * Control with =, + , - or 0 zooms.
 */
export function pageKey(event: KeyLike): PageKey {
  if (zoomKey(event) !== null) return "zoom";
  if (!event.ctrlKey || event.metaKey || event.altKey || !event.shiftKey) return null;
  switch (event.key.toLowerCase()) {
    case "c":
      return "copy";
    case "v":
      return "paste";
    case "f":
      return "find";
    default:
      return null;
  }
}

const KITTY_KEYS: Record<string, string> = {
  "\r": "Enter",
  "\t": "Tab",
  "\x7f": "Backspace",
  "\x08": "Backspace",
  "\x1b": "Escape",
  "\x1b[A": "ArrowUp",
  "\x1bOA": "ArrowUp",
  "\x1b[B": "ArrowDown",
  "\x1bOB": "ArrowDown",
  "\x1b[C": "ArrowRight",
  "\x1bOC": "ArrowRight",
  "\x1b[D": "ArrowLeft",
  "\x1bOD": "ArrowLeft",
  "\x1b[H": "Home",
  "\x1bOH": "Home",
  "\x1b[F": "End",
  "\x1bOF": "End",
  "\x1b[2~": "Insert",
  "\x1b[3~": "Delete",
  "\x1b[5~": "PageUp",
  "\x1b[6~": "PageDown",
  "\x1bOP": "F1",
  "\x1bOQ": "F2",
  "\x1bOR": "F3",
  "\x1bOS": "F4",
  "\x1b[15~": "F5",
  "\x1b[17~": "F6",
  "\x1b[18~": "F7",
  "\x1b[19~": "F8",
  "\x1b[20~": "F9",
  "\x1b[21~": "F10",
  "\x1b[23~": "F11",
  "\x1b[24~": "F12",
};

/** The key (name and code) a sequence stands for, for the kitty encoder. */
export function kittyKeyOf(sequence: string): { key: string; code: string } | null {
  const named = KITTY_KEYS[sequence];
  if (named) return { key: named, code: named };
  if ([...sequence].length !== 1 || sequence < " ") return null;
  if (/^[a-z]$/i.test(sequence)) return { key: sequence, code: `Key${sequence.toUpperCase()}` };
  if (/^[0-9]$/.test(sequence)) return { key: sequence, code: `Digit${sequence}` };
  return { key: sequence, code: "" };
}
