// Switching projects: the time until the new project's visible pane has
// painted its screen, with ten tabs in each project against one tab in each,
// in the same run. Hidden tabs of the new project must cost the switch little.

import type { Server } from "node:http";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, openPage, serveDist, waitAttached } from "../tests/browser/harness";
import { shellHistory } from "../tests/browser/fixtures";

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

async function openProjects(perProject: number): Promise<Page> {
  const sessions: { id: string; projectId: string; title: string; status: string }[] = [];
  let setup = "";
  for (const p of ["p1", "p2"])
    for (let i = 0; i < perProject; i++) {
      const id = `${p}-s${i}`;
      sessions.push({ id, projectId: p, title: id, status: "running" });
      setup += `fake.session(${JSON.stringify(id)}, 100, 30); fake.history(${JSON.stringify(id)}, ${JSON.stringify(shellHistory())});`;
    }
  const state = {
    projects: [
      { id: "p1", name: "one", path: "/p1" },
      { id: "p2", name: "two", path: "/p2" },
    ],
    sessions,
    currentProjectId: "p1",
    terminalTheme: {},
  };
  const { page } = await openPage(
    browser,
    origin,
    `(() => { const fake = window.__fake; ${setup} fake.state = ${JSON.stringify(state)}; })();`,
    { width: 1200, height: 700 },
  );
  await waitAttached(page, `p1-s${perProject - 1}`);
  return page;
}

/** One switch: the host's new state, then frames until the visible pane is attached, replayed and painted. */
function switchTo(page: Page, projectId: string): Promise<number> {
  return page.evaluate(async (target) => {
    type Pane = { attached: boolean; replaying: boolean; replayer: { idle: boolean } };
    const w = window as unknown as {
      __fake: { state: Record<string, unknown>; emit(n: string, p: unknown): void };
      __quorvanePanes: Map<string, Pane>;
    };
    const start = performance.now();
    w.__fake.state = { ...w.__fake.state, currentProjectId: target };
    w.__fake.emit("desktop-state", w.__fake.state);
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    for (;;) {
      await frame();
      const id = document.querySelector(".pane-slot.is-visible .terminal-pane")?.getAttribute("data-session-id");
      const pane = id && id.startsWith(target) ? w.__quorvanePanes.get(id) : undefined;
      if (pane && pane.attached && !pane.replaying && pane.replayer.idle) break;
    }
    await frame();
    return performance.now() - start;
  }, projectId);
}

async function median(page: Page, rounds: number): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    times.push(await switchTo(page, "p2"));
    times.push(await switchTo(page, "p1"));
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

describe("project switch benchmark", () => {
  it("ten tabs a project switch within 1.5 times the time of one tab a project", async () => {
    const one = await openProjects(1);
    await median(one, 2); // warm up
    const single = await median(one, 5);
    await one.context().close();
    const ten = await openProjects(10);
    await median(ten, 2);
    const many = await median(ten, 5);
    await ten.context().close();
    console.log(
      `project switch: 1 tab ${single.toFixed(0)} ms, 10 tabs ${many.toFixed(0)} ms (${(many / single).toFixed(2)}x)`,
    );
    expect(many).toBeLessThanOrEqual(single * 1.5);
  });
});
