import { describe, expect, it } from "vitest";
import { classifyInput, OSC52_MAX_PAYLOAD, osc52Text } from "../../src/terminal/input";
import { CATCH_UP_FROM, catchUpOnInput } from "../../src/terminal/catch-up";

describe("text input", () => {
  it.each([
    ["one typed character", "a", true, { data: "a", paste: false }],
    ["two letters and CR at once are a paste", "ls\r", true, { data: "ls\r", paste: true }],
    ["a long plain run is a paste", "x".repeat(32), true, { data: "x".repeat(32), paste: true }],
    ["31 plain characters are typing", "x".repeat(31), true, { data: "x".repeat(31), paste: false }],
    ["control characters are never a paste", "a\x03\r", true, { data: "a\x03\r", paste: false }],
    ["bracketed paste loses its markers", "\x1b[200~hi\r\x1b[201~", true, { data: "hi\r", paste: true }],
    ["empty bracketed paste", "\x1b[200~\x1b[201~", true, { data: "", paste: true }],
    ["typing in a hidden pane is dropped", "a", false, null],
    [
      "a device-attributes reply goes out from a hidden pane",
      "\x1b[?1;2c",
      false,
      { data: "\x1b[?1;2c", paste: false },
    ],
    ["a secondary DA reply", "\x1b[>0;276;0c", false, { data: "\x1b[>0;276;0c", paste: false }],
    ["a cursor position report", "\x1b[12;40R", false, { data: "\x1b[12;40R", paste: false }],
    ["focus out", "\x1b[O", false, { data: "\x1b[O", paste: false }],
    ["a colour-scheme report", "\x1b[?997;2n", false, { data: "\x1b[?997;2n", paste: false }],
    [
      "an OSC 11 reply",
      "\x1b]11;rgb:0000/0000/0000\x1b\\",
      false,
      { data: "\x1b]11;rgb:0000/0000/0000\x1b\\", paste: false },
    ],
    ["an OSC 11 query is not a reply", "\x1b]11;?\x07", false, null],
    ["kitty flags report", "\x1b[?1u", false, { data: "\x1b[?1u", paste: false }],
  ])("%s", (_n, data, active, want) => expect(classifyInput(data, active)).toEqual(want));
});

describe("OSC 52", () => {
  const b64 = (s: string) => Buffer.from(s, "utf8").toString("base64");
  it.each([
    ["plain text", `c;${b64("hello")}`, "hello"],
    ["UTF-8 text", `c;${b64("héllo €")}`, "héllo €"],
    ["no selection letters", `;${b64("x")}`, "x"],
    ["padding missing is restored", `c;${b64("ab").replace(/=+$/, "")}`, "ab"],
    ["a query is never answered", "c;?", null],
    ["empty", "c;", null],
    ["no semicolon", b64("x"), null],
    ["not Base64", "c;he!lo", null],
    ["three = signs", "c;YQ===", null],
    ["a length leaving 1", "c;YWJjZ", null],
    ["an empty decoded text", "c;AA==".replace("AA==", ""), null],
    ["too long", `c;${"A".repeat(OSC52_MAX_PAYLOAD + 1)}`, null],
  ])("%s", (_n, seq, want) => expect(osc52Text(seq)).toBe(want));
});

describe("typed input behind a flood", () => {
  const behind = { queuedLiveChars: CATCH_UP_FROM, attached: true, recovering: false };
  it.each([
    ["Ctrl+C with a megabyte queued skips it", "\x03", behind, true],
    ["a typed letter too", "q", behind, true],
    ["a paste too", "ls -l\r", behind, true],
    [
      "just under the bound the terminal catches up by itself",
      "\x03",
      { ...behind, queuedLiveChars: CATCH_UP_FROM - 1 },
      false,
    ],
    ["nothing queued", "\x03", { ...behind, queuedLiveChars: 0 }, false],
    ["while replaying, the attachment in progress brings the screen", "\x03", { ...behind, attached: false }, false],
    ["an attachment to catch up is already out", "\x03", { ...behind, recovering: true }, false],
    ["a reply to a query in the backlog is no one's typing", "\x1b[12;40R", behind, false],
    ["a device-attributes reply", "\x1b[?1;2c", behind, false],
    ["an empty write", "", behind, false],
  ])("%s", (_name, data, backlog, expected) => {
    expect(catchUpOnInput(data, backlog)).toBe(expected);
  });
});
