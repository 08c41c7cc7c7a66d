import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/headless";
import { hyperlinkAt, MAX_SPANS, terminalUriAt } from "../../src/links/hyperlink";
import { hitAt } from "../../src/links/logical-line";

function term(cols: number, rows: number, text: string): Promise<Terminal> {
  const t = new Terminal({ cols, rows, scrollback: 200, allowProposedApi: true });
  return new Promise((resolve) => t.write(text, () => resolve(t)));
}

const link = (uri: string, text: string) => `\x1b]8;;${uri}\x07${text}\x1b]8;;\x07`;
const A = "https://a.example/x";

/** Spans as [line, start, end] (line from 1, columns from 0, end exclusive). */
async function spansAt(cols: number, text: string, y: number, x: number) {
  const t = await term(cols, 30, text);
  const found = hyperlinkAt(t, terminalUriAt(t), y, x);
  return found && { uri: found.uri, spans: found.spans.map((s) => [s.line, s.start, s.end]) };
}

describe("hyperlinks under a cell", () => {
  it.each([
    ["the run around the cell", 20, `ab ${link(A, "here")} z`, 0, 4, [[1, 3, 7]]],
    ["a cell outside the link", 20, `ab ${link(A, "here")} z`, 0, 1, null],
    [
      "a link wrapped over two rows",
      10,
      `abcdefg${link(A, "LINKTEXT")}`,
      1,
      2,
      [
        [1, 7, 10],
        [2, 0, 5],
      ],
    ],
    [
      "one link over three printed lines",
      20,
      `x ${link(A, "one")}\r\n${link(A, "two")}\r\n${link(A, "three")} y`,
      1,
      0,
      [
        [1, 2, 5],
        [2, 0, 3],
        [3, 0, 5],
      ],
    ],
    [
      "the same address twice on a line: each run alone",
      30,
      `${link(A, "a")} and ${link(A, "b")}\r\n${link(A, "c")}`,
      0,
      0,
      [[1, 0, 1]],
    ],
    [
      "a line between without the address ends it",
      20,
      `${link(A, "one")}\r\nplain\r\n${link(A, "two")}`,
      0,
      1,
      [[1, 0, 3]],
    ],
    ["another address next to it", 20, `${link(A, "one")}${link("https://b.example/", "two")}`, 0, 1, [[1, 0, 3]]],
    ["not http: no hit", 20, link("file:///etc/passwd", "passwd"), 0, 1, null],
  ])("%s", async (_name, cols, text, y, x, want) => {
    const got = await spansAt(cols, text, y, x);
    expect(got?.spans ?? null).toEqual(want);
    if (want) expect(got?.uri).toBe(A);
  });

  it("stops at the span limit", async () => {
    const text = Array.from({ length: 40 }, () => link(A, "seg")).join("\r\n");
    const got = await spansAt(20, text, 39, 0);
    expect(got?.spans.length).toBe(MAX_SPANS);
    expect(got?.spans[MAX_SPANS - 1]).toEqual([40, 0, 3]);
  });

  it("comes before an address or a path in the text it covers", async () => {
    const t = await term(60, 5, `see ${link(A, "https://shown.example/ /etc/hosts")} /tmp/x`);
    const uriAt = terminalUriAt(t);
    const finder = (y: number, x: number) => hyperlinkAt(t, uriAt, y, x);
    expect(hitAt(t, 0, 6, undefined, finder)).toMatchObject({ kind: "link", path: A });
    expect(hitAt(t, 0, 28, undefined, finder)).toMatchObject({ kind: "link", path: A });
    expect(hitAt(t, 0, 6)).toMatchObject({ kind: "link", path: "https://shown.example/" });
    expect(hitAt(t, 0, 39, undefined, finder)).toMatchObject({ kind: "path", path: "/tmp/x" });
  });
});
