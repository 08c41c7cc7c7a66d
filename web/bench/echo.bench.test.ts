// The echo: from a desktop-data event to the frame that shows it, through the
// pane and through a bare terminal fed the same event; and through the pane
// again while a hidden tab floods.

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

const FRAME_MS = 1000 / 60;

interface Percentiles {
  p50: number;
  p99: number;
}

/**
 * Sends `count` one-character echoes to session s1, one every other frame, and
 * answers the delays from each event to the first frame after the terminal
 * drew it. With `bare`, a plain terminal of the same library on top of the
 * page gets the same events instead of the pane.
 */
function measureEchoes(page: Page, count: number, bare: boolean): Promise<Percentiles> {
  return page.evaluate(
    async ([n, useBare]) => {
      type Term = {
        onRender(cb: () => void): { dispose(): void };
        write(d: string): void;
        open(e: Element): void;
        dispose(): void;
      };
      const w = window as unknown as {
        __quorvanePanes: Map<string, { term: Term & { constructor: new (o: object) => Term } }>;
        __fake: { output(id: string, d: string): number };
      };
      const paneTerm = w.__quorvanePanes.get("s1")!.term;
      let term: Term = paneTerm;
      let div: HTMLDivElement | null = null;
      if (useBare) {
        div = document.createElement("div");
        div.style.cssText = "position:fixed;inset:0;z-index:50;background:#000";
        document.body.appendChild(div);
        term = new paneTerm.constructor({ cols: 80, rows: 24 });
        term.open(div);
        await new Promise((r) => setTimeout(r, 200));
      }
      const delays: number[] = [];
      for (let i = 0; i < n; i++) {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const sent = performance.now();
        const painted = new Promise<number>((resolve) => {
          const sub = term.onRender(() => {
            sub.dispose();
            requestAnimationFrame((t) => resolve(Math.max(t, performance.now())));
          });
        });
        const ch = String.fromCharCode(97 + (i % 26));
        if (useBare) term.write(ch);
        else w.__fake.output("s1", ch);
        delays.push((await painted) - sent);
      }
      if (useBare) {
        term.dispose();
        div!.remove();
      }
      delays.sort((a, b) => a - b);
      const at = (q: number) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))];
      return { p50: at(0.5), p99: at(0.99) };
    },
    [count, bare] as const,
  );
}

describe("echo benchmarks", () => {
  it("the echo through the pane is at most a frame behind a bare terminal, and a hidden flood keeps it within 3 times its idle p99", async () => {
    const { page } = await openPage(
      browser,
      origin,
      `(() => { const fake = window.__fake; fake.session("s1", 80, 24); fake.session("s2", 80, 24);
        fake.history("s1", "$ "); fake.history("s2", "$ yes\\r\\n");
        fake.state = ${JSON.stringify(
          state(
            [
              { id: "s1", projectId: "p1", title: "echo" },
              { id: "s2", projectId: "p1", title: "yes" },
            ],
            "p1",
            // The echo's tab in view, the flooding one hidden behind it.
            { selectedSessionId: "s1" },
          ),
        )}; })();`,
    );
    await waitAttached(page, "s1");
    await waitAttached(page, "s2");
    const pane = await measureEchoes(page, 120, false);
    const bare = await measureEchoes(page, 120, true);
    // `yes` in the hidden tab: a 64 KiB chunk every 10 ms.
    await page.evaluate(() => {
      const f = (window as unknown as { __fake: { output(id: string, d: string): number } }).__fake;
      const chunk = "y\r\n".repeat(65536 / 3);
      (window as unknown as { __flood: ReturnType<typeof setInterval> }).__flood = setInterval(
        () => f.output("s2", chunk),
        10,
      );
    });
    const flooded = await measureEchoes(page, 120, false);
    await page.evaluate(() =>
      clearInterval((window as unknown as { __flood: ReturnType<typeof setInterval> }).__flood),
    );
    const show = (p: Percentiles) => `p50 ${p.p50.toFixed(1)} ms, p99 ${p.p99.toFixed(1)} ms`;
    console.log(`echo: pane ${show(pane)}; bare ${show(bare)}; pane with a hidden flood ${show(flooded)}`);
    expect(pane.p50).toBeLessThanOrEqual(bare.p50 + FRAME_MS);
    expect(pane.p99).toBeLessThanOrEqual(bare.p99 + FRAME_MS);
    expect(flooded.p99).toBeLessThanOrEqual(3 * pane.p99);
    await page.context().close();
  });
});
