import { describe, expect, it } from "vitest";
import { controlKeySequence, encodeWithModifiers, kittyKeyOf, pageKey } from "../../src/terminal/keys";
import type { KeyLike } from "../../src/terminal/viewport";

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const ctrl = (k: string, mods: Partial<KeyLike> = {}) => key(k, { ctrlKey: true, ...mods });

describe("Control keys the pane encodes", () => {
  it.each([
    ["Ctrl+C reaches the program", ctrl("c"), "\x03"],
    ["Ctrl+A", ctrl("a"), "\x01"],
    ["Ctrl+[ is ESC", ctrl("["), "\x1b"],
    ["Ctrl+Space is NUL", ctrl(" "), "\x00"],
    ["Ctrl+2 is NUL", ctrl("2"), "\x00"],
    ["Ctrl+3 is ESC", ctrl("3"), "\x1b"],
    ["Ctrl+4 is FS", ctrl("4"), "\x1c"],
    ["Ctrl+5 is GS", ctrl("5"), "\x1d"],
    ["Ctrl+6 is RS", ctrl("6"), "\x1e"],
    ["Ctrl+7 is US", ctrl("7"), "\x1f"],
    ["Ctrl+8 is DEL", ctrl("8"), "\x7f"],
    ["Ctrl+/ is US", ctrl("/"), "\x1f"],
    ["Ctrl+? is DEL", ctrl("?"), "\x7f"],
    ["Ctrl+Backspace", ctrl("Backspace"), "\x08"],
    ["Ctrl+Alt+Backspace", ctrl("Backspace", { altKey: true }), "\x1b\x08"],
    ["Ctrl+Enter", ctrl("Enter"), "\r"],
    ["Ctrl+Tab", ctrl("Tab"), "\t"],
    ["Ctrl+Shift+Tab", ctrl("Tab", { shiftKey: true }), "\x1b[Z"],
    ["Ctrl+Up", ctrl("ArrowUp"), "\x1b[1;5A"],
    ["Ctrl+Shift+Up", ctrl("ArrowUp", { shiftKey: true }), "\x1b[1;6A"],
    ["Ctrl+Alt+Left", ctrl("ArrowLeft", { altKey: true }), "\x1b[1;7D"],
    ["Ctrl+Home", ctrl("Home"), "\x1b[1;5H"],
    ["Ctrl+Delete", ctrl("Delete"), "\x1b[3;5~"],
    ["Ctrl+Alt+x", ctrl("x", { altKey: true }), "\x1b\x18"],
    ["Ctrl+1 has no control character", ctrl("1"), "1"],
    ["Ctrl+F5 is the terminal's", ctrl("F5"), null],
    ["no Control: the terminal's", key("a"), null],
    ["Meta held: the terminal's", ctrl("a", { metaKey: true }), null],
  ])("%s", (_name, event, want) => expect(controlKeySequence(event, false)).toBe(want));
});

describe("sequence encoding", () => {
  const none = { shift: false, alt: false, ctrl: false };
  it.each([
    ["application cursor turns CSI into SS3", "\x1b[A", none, true, "\x1bOA"],
    ["normal cursor stays", "\x1b[A", none, false, "\x1b[A"],
    ["modifiers win over application cursor", "\x1bOB", { ...none, shift: true }, true, "\x1b[1;2B"],
    ["page up with Control", "\x1b[5~", { ...none, ctrl: true }, false, "\x1b[5;5~"],
    ["Shift+Tab", "\t", { ...none, shift: true }, false, "\x1b[Z"],
    ["Alt+Shift+Tab", "\t", { ...none, shift: true, alt: true }, false, "\x1b\x1b[Z"],
    ["Shift upper-cases", "a", { ...none, shift: true }, false, "A"],
    ["Alt puts ESC in front", "a", { ...none, alt: true }, false, "\x1ba"],
    ["Control+V", "v", { ...none, ctrl: true }, false, "\x16"],
  ] as const)("%s", (_n, base, mods, app, want) => expect(encodeWithModifiers(base, mods, app)).toBe(want));
});

describe("the page's own bindings (Linux)", () => {
  it.each([
    [ctrl("C", { shiftKey: true }), "copy"],
    [ctrl("V", { shiftKey: true }), "paste"],
    [ctrl("F", { shiftKey: true }), "find"],
    [ctrl("c"), null],
    [ctrl("v"), null],
    [ctrl("f"), null],
    [ctrl("C", { shiftKey: true, altKey: true }), null],
    [ctrl("="), "zoom"],
    [ctrl("+", { shiftKey: true }), "zoom"],
    [ctrl("-"), "zoom"],
    [ctrl("0"), "zoom"],
    [key("="), null],
  ] as const)("%j is %s", (event, want) => expect(pageKey(event)).toBe(want));
});

describe("kitty key names", () => {
  it.each([
    ["\r", { key: "Enter", code: "Enter" }],
    ["\x1bOA", { key: "ArrowUp", code: "ArrowUp" }],
    ["\x1b[24~", { key: "F12", code: "F12" }],
    ["v", { key: "v", code: "KeyV" }],
    ["7", { key: "7", code: "Digit7" }],
    ["/", { key: "/", code: "" }],
    ["\x01", null],
  ])("%j", (seq, want) => expect(kittyKeyOf(seq)).toEqual(want));
});
