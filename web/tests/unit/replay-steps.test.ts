import { describe, expect, it } from "vitest";
import { needsWorker, replaySteps, splitPieces, WORKER_COST } from "../../src/terminal/replay";

const seg = (cols: number, rows: number, data: string) => ({ cols, rows, data });

describe("replay steps", () => {
  it("starts from a 0x0 grid with a resize even when the first segment is empty", () => {
    expect(replaySteps([seg(80, 24, ""), seg(80, 24, "a")], { cols: 0, rows: 0 })).toEqual([
      { kind: "resize", cols: 80, rows: 24 },
      { kind: "write", data: "a" },
    ]);
  });
  it("emits a resize only when the grid changes", () => {
    expect(replaySteps([seg(80, 24, "a"), seg(80, 24, "b"), seg(100, 24, "c")], { cols: 80, rows: 24 })).toEqual([
      { kind: "write", data: "a" },
      { kind: "write", data: "b" },
      { kind: "resize", cols: 100, rows: 24 },
      { kind: "write", data: "c" },
    ]);
  });
});

describe("worker cost rule", () => {
  const half = WORKER_COST / 2;
  it.each([
    ["no resize, huge history", [seg(80, 24, "x".repeat(WORKER_COST))], false],
    ["two resizes, exactly 8 Mi", [seg(81, 24, "x".repeat(half / 2)), seg(80, 24, "x".repeat(half / 2))], true],
    ["two resizes, one below", [seg(81, 24, "x".repeat(half / 2 - 1)), seg(80, 24, "x".repeat(half / 2))], false],
  ])("%s", (_name, segments, expected) => expect(needsWorker(segments, { cols: 80, rows: 24 })).toBe(expected));
});

describe("chunked pieces", () => {
  it("an empty text is one empty piece", () => expect(splitPieces("")).toEqual([""]));
  it("cuts at the size", () => expect(splitPieces("abcdefg", 3)).toEqual(["abc", "def", "g"]));
  it("never splits a surrogate pair", () => {
    const text = "ab😀cd";
    const pieces = splitPieces(text, 3);
    expect(pieces).toEqual(["ab", "😀c", "d"]);
    expect(pieces.join("")).toBe(text);
  });
  it("a high surrogate at the very end stays", () => expect(splitPieces("ab\ud83d", 3)).toEqual(["ab\ud83d"]));
});
