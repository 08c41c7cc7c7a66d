// `yes` in view: frames a second through the pane against a bare terminal fed
// the same output, and the page's memory over a long flood; Ctrl+C after a
// flood, against a bare terminal's replay of the history a host keeps.

import type { Server } from "node:http";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, openPage, serveDist, waitAttached } from "../tests/browser/harness";
import { state } from "../tests/browser/fixtures";

let browser: Browser;
let server: Server;
let origin: string;

beforeAll(async () => {
  ({ server, origin } = await serveDist());
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  server?.close();
});

/**
 * Floods for `ms` with a 64 KiB chunk every 10 ms, into the pane's session or
 * into a bare terminal on top of the page; answers the frames a second seen
 * meanwhile and the JavaScript heap at the end.
 */
function flood(page: Page, ms: number, bare: boolean): Promise<{ fps: number; heap: number }> {
  return page.evaluate(
    async ([duration, useBare]) => {
      type Term = { write(d: string): void; open(e: Element): void; dispose(): void };
      const w = window as unknown as {
        __quorvanePanes: Map<string, { term: Term & { constructor: new (o: object) => Term } }>;
        __fake: { output(id: string, d: string): number };
      };
      let term: Term | null = null;
      let div: HTMLDivElement | null = null;
      if (useBare) {
        div = document.createElement("div");
        div.style.cssText = "position:fixed;inset:0;z-index:50;background:#000";
        document.body.appendChild(div);
        term = new (w.__quorvanePanes.get("s1")!.term.constructor)({ cols: 80, rows: 24, scrollback: 50000 });
        term.open(div);
      }
      const chunk = "y\r\n".repeat(65536 / 3);
      const timer = setInterval(() => (term ? term.write(chunk) : w.__fake.output("s1", chunk)), 10);
      let frames = 0;
      let running = true;
      const tick = () => {
        frames++;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      await new Promise((r) => setTimeout(r, duration));
      running = false;
      clearInterval(timer);
      const heap = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
      term?.dispose();
      div?.remove();
      return { fps: (frames * 1000) / duration, heap };
    },
    [ms, bare] as const,
  );
}

describe("flood benchmarks", () => {
  it("yes in view draws no fewer frames a second than a bare terminal, and the page's memory stays flat", async () => {
    const { page } = await openPage(
      browser,
      origin,
      `(() => { const fake = window.__fake; fake.session("s1", 80, 24); fake.history("s1", "$ yes\\r\\n");
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))}; })();`,
    );
    await waitAttached(page, "s1");
    const bare = await flood(page, 5000, true);
    const first = await flood(page, 10000, false);
    const later = await flood(page, 20000, false);
    const mib = (n: number) => (n / 1048576).toFixed(0);
    console.log(
      `yes in view: pane ${first.fps.toFixed(1)} frames/s, bare ${bare.fps.toFixed(1)} frames/s; heap ${mib(first.heap)} MiB after 10 s, ${mib(later.heap)} MiB after 30 s`,
    );
    expect(first.fps).toBeGreaterThanOrEqual(bare.fps * 0.95);
    expect(later.heap).toBeLessThanOrEqual(first.heap * 1.5 + 64 * 1048576);
    await page.context().close();
  });

  it("after 20 s of yes the prompt shows within a few bare replays of the kept history", async () => {
    // As a host does: 2 MiB of history kept, output sent only to a window
    // that follows the session, an attachment answered after 300 ms.
    const { page } = await openPage(
      browser,
      origin,
      `(() => { const fake = window.__fake; fake.session("s1", 80, 24); fake.history("s1", "$ yes\\r\\n");
        fake.historyCap = 2 * 1048576; fake.attachDelay = 300; fake.followed = new Set();
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))}; })();`,
    );
    await waitAttached(page, "s1");
    const r = await page.evaluate(async () => {
      type Term = { write(d: string, cb?: () => void): void; open(e: Element): void; dispose(): void };
      const w = window as unknown as {
        __fake: { output(id: string, d: string): number; fullText(id: string): string; calls: { cmd: string }[] };
        __quorvanePanes: Map<
          string,
          {
            term: Term & { constructor: new (o: object) => Term };
            attached: boolean;
            replayer: { idle: boolean };
            screenDump(): string;
          }
        >;
      };
      const pane = w.__quorvanePanes.get("s1")!;
      const chunk = "y\r\n".repeat(65535 / 3);
      // About 20 MB/s, while the page's thread lets the timer run.
      const started = performance.now();
      await new Promise<void>((done) => {
        let last = started;
        const timer = setInterval(() => {
          const now = performance.now();
          const n = Math.min(64, Math.ceil(((now - last) * 20e3) / chunk.length));
          last = now;
          for (let i = 0; i < n; i++) w.__fake.output("s1", chunk);
          if (now - started > 20000) {
            clearInterval(timer);
            done();
          }
        }, 4);
      });
      const pressed = performance.now();
      w.__fake.output("s1", "^C\r\n$ back at the prompt ");
      await new Promise<void>((done) => {
        const poll = () =>
          pane.attached && pane.replayer.idle && pane.screenDump().includes("back at the prompt")
            ? done()
            : setTimeout(poll, 20);
        poll();
      });
      const prompt = performance.now() - pressed;
      // The baseline: a fresh terminal of the same size parses what the host keeps.
      const div = document.createElement("div");
      div.style.cssText = "position:fixed;inset:0;z-index:50;background:#000";
      document.body.appendChild(div);
      const term = new pane.term.constructor({ cols: 80, rows: 24, scrollback: 50000 });
      term.open(div);
      const kept = w.__fake.fullText("s1");
      const begun = performance.now();
      await new Promise<void>((done) => term.write(kept, done));
      const bare = performance.now() - begun;
      term.dispose();
      div.remove();
      return { prompt, bare, attaches: w.__fake.calls.filter((c) => c.cmd === "attach_session").length };
    });
    console.log(
      `Ctrl+C after yes: the prompt in ${(r.prompt / 1000).toFixed(2)} s, a bare replay of the kept history ${(r.bare / 1000).toFixed(2)} s (ratio ${(r.prompt / r.bare).toFixed(2)}); ${r.attaches} attachments`,
    );
    // At worst the replay running when the key came, then one of the history with the prompt.
    expect(r.prompt).toBeLessThanOrEqual(r.bare * 3);
    await page.context().close();
  });
});
