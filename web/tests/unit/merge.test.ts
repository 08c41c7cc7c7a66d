import { describe, expect, it } from "vitest";
import { OutputMergeQueue, chunkEnd } from "../../src/terminal/merge-queue";
import { ReplaySnapshotCache, SNAPSHOT_LIMIT, isDelta, resumePositionOf } from "../../src/terminal/snapshot-cache";
import { utf8Length } from "../../src/terminal/utf8";

describe("UTF-8 byte counts", () => {
  it.each([
    ["", 0],
    ["abc", 3],
    ["é", 2],
    ["€", 3],
    ["😀", 4],
    ["a\ud800b", 5], // a lone surrogate is written as U+FFFD
  ])("%j is %i bytes", (text, bytes) => expect(utf8Length(text)).toBe(bytes));

  it("ends a chunk by bytes, not characters", () => expect(chunkEnd({ data: "é😀", offset: 10 })).toBe(16));
});

describe("OutputMergeQueue", () => {
  it.each([
    { name: "exactly at appliedUpTo is written", offset: 100, answer: "write", applied: 103 },
    { name: "a chunk ending at it is dropped", offset: 97, answer: "covered", applied: 100 },
    { name: "a chunk straddling it writes only its bytes past it", offset: 99, answer: "write", applied: 102 },
    { name: "a gap ahead is written (the host's order is trusted)", offset: 150, answer: "write", applied: 153 },
  ])("attached: $name", ({ offset, answer, applied }) => {
    const covered: number[] = [];
    const gaps: [number, number][] = [];
    const q = new OutputMergeQueue(
      (c) => covered.push(c.offset),
      (c, upTo) => gaps.push([c.offset, upTo]),
    );
    q.restart();
    q.openSnapshot(100);
    expect(q.nextQueued()).toBeUndefined();
    expect(q.attached).toBe(true);
    expect(q.receive({ data: "abc", offset })).toBe(answer);
    expect(q.appliedUpTo).toBe(applied);
    expect(covered).toEqual(answer === "covered" ? [offset] : []);
    // Only the chunk past the applied end tells of a gap, with where the gap starts.
    expect(gaps).toEqual(offset > 100 ? [[offset, 100]] : []);
  });

  it.each([
    { name: "plain text", data: "abcdef", offset: 97, written: "def", from: 100 },
    { name: "a two-byte character before the cut", data: "éxyz", offset: 98, written: "xyz", from: 100 },
    { name: "a cut inside a character drops it whole", data: "a€bc", offset: 98, written: "bc", from: 102 },
    { name: "an emoji straddling the cut", data: "😀z", offset: 97, written: "z", from: 101 },
  ])("a straddling chunk is cut to what is new, live or queued: $name", ({ data, offset, written, from }) => {
    for (const queued of [false, true]) {
      const q = new OutputMergeQueue();
      q.restart();
      const chunk = { data, offset };
      if (queued) q.receive(chunk);
      q.openSnapshot(100);
      if (queued) expect(q.nextQueued()).toBe(chunk);
      expect(q.nextQueued()).toBeUndefined();
      if (!queued) expect(q.receive(chunk)).toBe("write");
      expect(chunk).toEqual({ data: written, offset: from });
      expect(q.appliedUpTo).toBe(chunkEnd({ data, offset }));
    }
  });

  it("a queued chunk past the answer's end is drained in order and its gap told once", () => {
    const gaps: [number, number][] = [];
    const q = new OutputMergeQueue(undefined, (c, upTo) => gaps.push([c.offset, upTo]));
    q.restart();
    q.receive({ data: "ab", offset: 10 });
    q.receive({ data: "cd", offset: 20 });
    q.openSnapshot(10);
    expect(q.nextQueued()).toEqual({ data: "ab", offset: 10 });
    expect(q.nextQueued()).toEqual({ data: "cd", offset: 20 });
    expect(q.nextQueued()).toBeUndefined();
    expect(q.receive({ data: "e", offset: 22 })).toBe("write");
    expect(gaps).toEqual([[20, 12]]);
  });

  it("queues while replaying, drops what the answer covered, drains the rest in order", () => {
    const covered: number[] = [];
    const q = new OutputMergeQueue((c) => covered.push(c.offset));
    q.restart();
    // Output pushed between the attach call and its answer.
    expect(q.receive({ data: "ab", offset: 0 })).toBe("queued");
    expect(q.receive({ data: "cd", offset: 2 })).toBe("queued");
    expect(q.receive({ data: "€", offset: 4 })).toBe("queued");
    expect(q.queuedCount).toBe(3);
    q.openSnapshot(4); // the answer ends at 4: the first two are inside it
    expect(q.nextQueued()).toEqual({ data: "€", offset: 4 });
    // Output arriving during the drain joins the queue's end.
    expect(q.receive({ data: "x", offset: 7 })).toBe("queued");
    expect(q.nextQueued()).toEqual({ data: "x", offset: 7 });
    expect(q.attached).toBe(false);
    expect(q.nextQueued()).toBeUndefined();
    expect(q.attached).toBe(true);
    expect(covered).toEqual([0, 2]);
    expect(q.appliedUpTo).toBe(8);
    expect(q.receive({ data: "y", offset: 8 })).toBe("write");
  });

  it("counts queued characters and drops the queue without forgetting what was applied", () => {
    const q = new OutputMergeQueue();
    q.restart();
    q.receive({ data: "abc", offset: 0 });
    q.receive({ data: "de", offset: 3 });
    expect(q.queuedChars).toBe(5);
    q.openSnapshot(3);
    expect(q.nextQueued()).toEqual({ data: "de", offset: 3 });
    expect(q.queuedChars).toBe(0);
    q.receive({ data: "fgh", offset: 5 });
    expect(q.dropQueued()).toBe(1);
    expect(q.queuedChars).toBe(0);
    expect(q.appliedUpTo).toBe(5);
    expect(q.nextQueued()).toBeUndefined();
    expect(q.attached).toBe(true);
  });

  it("opening the snapshot never moves appliedUpTo back", () => {
    const q = new OutputMergeQueue();
    q.openSnapshot(50);
    q.openSnapshot(20);
    expect(q.appliedUpTo).toBe(50);
    q.restart();
    expect(q.appliedUpTo).toBe(0);
    expect(q.attached).toBe(false);
  });
});

describe("ReplaySnapshotCache", () => {
  const entry = (data = "screen", endOffset = 10, streamId = "s1") => ({
    data,
    cols: 80,
    rows: 24,
    endOffset,
    streamId,
  });

  it.each([
    ["end offset 0", entry("x", 0)],
    ["empty stream id", entry("x", 10, "")],
    ["4 Mi + 1 characters", entry("x".repeat(SNAPSHOT_LIMIT + 1))],
    ["zero columns", { ...entry(), cols: 0 }],
  ])("refuses %s and removes the older entry", (_name, bad) => {
    const cache = new ReplaySnapshotCache();
    expect(cache.put("a", entry())).toBe(true);
    expect(cache.put("a", bad)).toBe(false);
    expect(cache.take("a")).toBeUndefined();
  });

  it("accepts exactly 4 Mi characters; take removes; retain keeps only listed sessions", () => {
    const cache = new ReplaySnapshotCache();
    expect(cache.put("a", entry("x".repeat(SNAPSHOT_LIMIT)))).toBe(true);
    cache.put("b", entry());
    cache.put("c", entry());
    cache.retain(["b"]);
    expect(cache.size).toBe(1);
    expect(cache.take("b")?.data).toBe("screen");
    expect(cache.take("b")).toBeUndefined();
  });

  it("bounds the total, oldest out first", () => {
    const cache = new ReplaySnapshotCache(10);
    cache.put("a", entry("aaaa"));
    cache.put("b", entry("bbbb"));
    cache.put("a", entry("AAAA")); // a put makes it the newest
    cache.put("c", entry("cccc"));
    expect(cache.take("b")).toBeUndefined();
    expect(cache.take("a")?.data).toBe("AAAA");
    expect(cache.take("c")?.data).toBe("cccc");
    expect(cache.totalChars).toBe(0);
  });

  it.each([
    { pos: { offset: 10, streamId: "s" }, answer: { startOffset: 10, streamId: "s" }, delta: true },
    { pos: { offset: 10, streamId: "s" }, answer: { startOffset: 0, streamId: "s" }, delta: false },
    { pos: { offset: 10, streamId: "s" }, answer: { startOffset: 10, streamId: "t" }, delta: false },
    { pos: null, answer: { startOffset: 0, streamId: "s" }, delta: false },
  ])("delta $delta for $answer", ({ pos, answer, delta }) => expect(isDelta(pos, answer)).toBe(delta));

  it("resume position needs an offset and a stream id", () => {
    expect(resumePositionOf(entry("x", 5, "s"))).toEqual({ offset: 5, streamId: "s" });
    expect(resumePositionOf(entry("x", 0, "s"))).toBeNull();
    expect(resumePositionOf(undefined)).toBeNull();
  });
});
