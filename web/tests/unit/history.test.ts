import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/headless";
import { OPEN_AT_END, rebuildHistory } from "../../src/terminal/history-rebuild";
import { startHistoryReplay } from "../../src/terminal/history-client";
import { screen, written } from "./headless";

async function screenOf(answer: { cols: number; rows: number; data: string }) {
  const term = new Terminal({ cols: answer.cols, rows: answer.rows, allowProposedApi: true, scrollback: 1000 });
  await written(term, answer.data);
  return screen(term);
}

describe("history rebuild", () => {
  it("replays segments with their grids and answers the final screen", async () => {
    const answer = await rebuildHistory({
      seed: null,
      start: { cols: 10, rows: 3 },
      segments: [
        { cols: 10, rows: 3, data: "one\r\ntwo\r\n" },
        { cols: 20, rows: 4, data: "three and more\r\n$ " },
      ],
    });
    expect(answer.ok).toBe(true);
    if (!answer.ok) return;
    expect([answer.cols, answer.rows]).toEqual([20, 4]);
    expect(await screenOf(answer)).toEqual(["one", "two", "three and more", "$ "]);
  });

  it("a seed plus no segments answers the seed's screen at the seed's grid", async () => {
    const answer = await rebuildHistory({
      seed: { cols: 12, rows: 2, data: "seeded\r\n$ " },
      start: { cols: 80, rows: 24 },
      segments: [],
    });
    expect(answer).toMatchObject({ ok: true, cols: 12, rows: 2 });
    if (answer.ok) expect(await screenOf(answer)).toEqual(["seeded", "$ "]);
  });

  it("keeps the modes the history set", async () => {
    const answer = await rebuildHistory({
      seed: null,
      start: { cols: 10, rows: 3 },
      segments: [{ cols: 10, rows: 3, data: "\x1b[?2004h\x1b[?1000h$ " }],
    });
    expect(answer.ok && answer.data.endsWith("\x1b[?2004h\x1b[?1000h")).toBe(true);
  });

  it.each([
    ["a history ending inside an OSC string", [{ cols: 10, rows: 3, data: "x\x1b]0;title" }], OPEN_AT_END],
    [
      "an alternate screen wider than the final grid",
      [
        { cols: 30, rows: 3, data: "\x1b[?1049h" + "y".repeat(30) },
        { cols: 10, rows: 3, data: "" },
      ],
      "alternate screen wider than its grid",
    ],
  ])("%s is refused", async (_n, segments, reason) => {
    const answer = await rebuildHistory({ seed: null, start: { cols: 10, rows: 3 }, segments });
    expect(answer).toEqual({ ok: false, reason });
  });
});

describe("history worker client", () => {
  it("without a worker facility it answers at once", async () => {
    const replay = startHistoryReplay({ seed: null, start: { cols: 1, rows: 1 }, segments: [] });
    expect(await replay.done).toEqual({ ok: false, reason: "no worker support" });
  });

  class FakeWorker {
    onmessage: ((e: MessageEvent) => void) | null = null;
    onerror: ((e: ErrorEvent) => void) | null = null;
    terminated = 0;
    posted: unknown[] = [];
    postMessage(m: unknown) {
      this.posted.push(m);
    }
    terminate() {
      this.terminated++;
    }
  }

  it("settles on the first of answer, error and cancel, and ends the worker once", async () => {
    (globalThis as { Worker?: unknown }).Worker = FakeWorker;
    try {
      const w = new FakeWorker();
      const replay = startHistoryReplay(
        { seed: null, start: { cols: 1, rows: 1 }, segments: [] },
        () => w as unknown as Worker,
      );
      expect(w.posted.length).toBe(1);
      w.onmessage!({ data: { ok: true, cols: 1, rows: 1, data: "" } } as MessageEvent);
      replay.cancel();
      expect(await replay.done).toEqual({ ok: true, cols: 1, rows: 1, data: "" });
      expect(w.terminated).toBe(1);

      const w2 = new FakeWorker();
      const r2 = startHistoryReplay(
        { seed: null, start: { cols: 1, rows: 1 }, segments: [] },
        () => w2 as unknown as Worker,
      );
      w2.onerror!({ message: "" } as ErrorEvent);
      expect(await r2.done).toEqual({ ok: false, reason: "worker failed" });

      const w3 = new FakeWorker();
      const r3 = startHistoryReplay(
        { seed: null, start: { cols: 1, rows: 1 }, segments: [] },
        () => w3 as unknown as Worker,
      );
      r3.cancel();
      expect(await r3.done).toEqual({ ok: false, reason: "cancelled" });

      const r4 = startHistoryReplay({ seed: null, start: { cols: 1, rows: 1 }, segments: [] }, () => {
        throw new Error("refused");
      });
      expect(await r4.done).toEqual({ ok: false, reason: "refused" });
    } finally {
      delete (globalThis as { Worker?: unknown }).Worker;
    }
  });
});
