import { describe, expect, it } from "vitest";
import { EscapeStateTracker } from "../../src/terminal/escape-tracker";

describe("EscapeStateTracker", () => {
  it.each([
    ["plain text", ["hello"], false],
    ["an unterminated OSC title", ["\x1b]0;title"], true],
    ["an OSC closed by ESC \\ later", ["\x1b]0;title", "\x1b\\"], false],
    ["an OSC closed by BEL", ["\x1b]0;t\x07"], false],
    ["an OSC closed by C1 ST", ["\x1b]0;t\u009c"], false],
    ["a CSI split across writes", ["\x1b[3", "1"], true],
    ["a CSI completed", ["\x1b[3", "1m"], false],
    ["a CSI cancelled by CAN", ["\x1b[31\x18"], false],
    ["a C1 CSI", ["\u009b2"], true],
    ["a lone ESC", ["abc\x1b"], true],
    ["ESC with an intermediate", ["\x1b("], true],
    ["ESC ( B charset", ["\x1b(B"], false],
    ["DCS string", ["\x1bPq#0"], true],
    ["SUB inside a string", ["\x1b]0;t\x1a"], false],
    ["ESC inside a string, then not backslash", ["\x1b]0;t\x1b["], true],
    ["control character keeps escape", ["\x1b\x07"], true],
  ])("%s", (_name, parts, open) => {
    const t = new EscapeStateTracker();
    for (const p of parts) t.feed(p);
    expect(t.open).toBe(open);
    t.reset();
    expect(t.open).toBe(false);
  });
});
