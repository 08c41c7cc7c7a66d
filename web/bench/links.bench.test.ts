// Link detection's cost: a 10,000-line screen of compiler output written into
// the pane with link and path detection on, against the same write with it
// switched off, in turn on the same pane.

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

function compilerOutput(lines: number): string {
  const out: string[] = [];
  for (let i = 0; i < lines; i++) {
    out.push(
      i % 3 === 0
        ? `/home/dev/project/src/module${i % 50}/file${i}.cpp:${i % 400}:7: warning: unused variable 'x' [-Wunused-variable]`
        : i % 3 === 1
          ? `src/module${i % 50}/file${i}.hpp:${i % 90}:3: note: see https://example.com/docs/${i} for details`
          : `   ${i} |   int x = compute(${i});`,
    );
  }
  return out.join("\r\n") + "\r\n";
}

async function openPane(): Promise<Page> {
  const { page } = await openPage(
    browser,
    origin,
    `(() => {
      const fake = window.__fake;
      fake.session("s1", 120, 40);
      fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1", cwd: "/home/dev/project" } as never], "p1"))};
      fake.handlers.paths_exist = async (a) => a.paths.map(() => true);
    })();`,
    { width: 1200, height: 800 },
  );
  await waitAttached(page, "s1");
  return page;
}

/** Milliseconds from the write to the second frame after the terminal parsed it. */
function timeWrite(page: Page, data: string, detection: boolean): Promise<number> {
  return page.evaluate(
    async ([text, on]) => {
      type Pane = {
        term: { write(d: string, cb: () => void): void; reset(): void };
        links: { setDetection(on: boolean): void };
      };
      const pane = (window as unknown as { __quorvanePanes: Map<string, Pane> }).__quorvanePanes.get("s1")!;
      pane.links.setDetection(on);
      pane.term.reset();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const start = performance.now();
      await new Promise<void>((r) => pane.term.write(text, r));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - start;
    },
    [data, detection] as const,
  );
}

// The fastest run of each: other work on a shared machine only ever adds time.
const fastest = (xs: number[]) => Math.min(...xs);

describe("link detection", () => {
  it("adds at most a fifth to writing 10,000 lines of compiler output", async () => {
    const data = compilerOutput(10_000);
    // One pane, detection switched on and off in turn, so that neither side
    // gets a warmer engine.
    const page = await openPane();
    for (let i = 0; i < 2; i++) await timeWrite(page, data, i === 0);
    const on: number[] = [];
    const off: number[] = [];
    for (let i = 0; i < 6; i++) {
      on.push(await timeWrite(page, data, true));
      off.push(await timeWrite(page, data, false));
    }
    const ratio = fastest(on) / fastest(off);
    console.log(`links on ${fastest(on).toFixed(1)} ms, off ${fastest(off).toFixed(1)} ms, ratio ${ratio.toFixed(3)}`);
    expect(ratio).toBeLessThanOrEqual(1.2);
    await page.context().close();
  });
});
