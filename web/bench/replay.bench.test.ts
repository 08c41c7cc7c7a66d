// How long a replay takes through the pane against a bare terminal write of
// the same bytes in the same page, the worker path against the worker's own
// rebuild plus a bare write of its answer, and a re-mount from a snapshot
// against a full replay of the same history.

import type { Server } from "node:http";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, openPage, serveDist } from "../tests/browser/harness";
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

/** A 4 MiB history of coloured shell-like output at one grid. */
const HISTORY = `(() => {
  let text = "";
  let i = 0;
  while (text.length < 4 * 1024 * 1024) text += "\\x1b[32m" + (++i) + "\\x1b[0m the quick brown fox \\x1b[1mjumps\\x1b[0m over the lazy dog " + "=".repeat(i % 40) + "\\r\\n";
  return text;
})()`;

/** 4 MiB of a full-screen program redrawing its screen: the screen is a tiny part of the history. */
const REDRAWS = `(() => {
  let text = "\x1b[?1049h";
  let frame = 0;
  while (text.length < 4 * 1024 * 1024) {
    text += "\x1b[H";
    frame++;
    for (let y = 1; y <= 24; y++) text += "\x1b[" + y + ";1H\x1b[3" + (y % 8) + "m" + ("frame " + frame + " row " + y + " ").padEnd(79, ".") + "\x1b[0m";
  }
  return text;
})()`;

/** Some 4 MiB of numbered rows across 25 grids: the reflow cost sends it to the history worker. */
const GRIDS = `(() => {
  const fake = window.__fake;
  let line = 0;
  for (let r = 0; r < 25; r++) {
    let text = "";
    while (text.length < 4 * 1024 * 1024 / 25) text += "row " + (++line) + " \\x1b[32m" + "z".repeat(line % 90) + "\\x1b[0m\\r\\n";
    fake.history("s1", text);
    fake.resizeHistory("s1", 60 + (r % 5) * 10, 20 + (r % 3));
  }
  fake.history("s1", "$ ");
})()`;

/**
 * Has the stand-in host build its whole answer to the session's first attach
 * (and the answer's JSON text) while the page loads, and hand it over when
 * asked. The real host builds that text in its own process; the stand-in
 * builds it on the page's main thread, where in the attach call's task it
 * was the longest task of the replay and the largest part of its time. What
 * the page does with the text (parsing it included) is measured as before.
 */
const preparedAttach = (sessionId: string) => `(() => {
  const fake = window.__fake;
  const handler = window.webkit.messageHandlers.quorvane;
  const post = handler.postMessage.bind(handler);
  const key = (a) => [a.sessionId, a.fromOffset ?? null, a.fromStream ?? null, a.scrollback ?? null].join("|");
  const args = { sessionId: ${JSON.stringify(sessionId)}, fromOffset: null, fromStream: null, scrollback: 50000 };
  const ready = new Map([[key(args), fake.handlers.attach_session(args).then((r) => JSON.stringify(r ?? null))]]);
  handler.postMessage = (message) => {
    const text = message.cmd === "attach_session" ? ready.get(key(message.args)) : undefined;
    if (!text) return post(message);
    ready.delete(key(message.args));
    fake.calls.push({ cmd: message.cmd, args: message.args, at: performance.now() });
    fake.followed?.add(message.args.sessionId);
    return text;
  };
})();`;

/** Waits in the page for the pane to be attached; answers the moment, in the page's clock. */
const attachedAt = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const check = () => {
          const pane = (
            window as unknown as {
              __quorvanePanes?: Map<string, { attached: boolean; replaying: boolean; replayer: { idle: boolean } }>;
            }
          ).__quorvanePanes?.get("s1");
          if (pane && pane.attached && !pane.replaying && pane.replayer.idle) resolve(performance.now());
          else setTimeout(check, 0);
        };
        check();
      }),
  );

/** When the pane's last attach call went out, in the page's clock. */
const lastAttachAt = (page: Page) =>
  page.evaluate(
    () =>
      (window as unknown as { __fake: { calls: { cmd: string; at: number }[] } }).__fake.calls
        .filter((c) => c.cmd === "attach_session")
        .at(-1)!.at,
  );

/** Watches animation frames from now on; answers their times when stopped. */
const watchFrames = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __frameTimes: number[]; __frames: boolean };
    w.__frameTimes = [];
    w.__frames = true;
    const tick = (t: number) => {
      w.__frameTimes.push(t);
      if (w.__frames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
/** Stops watching; answers the longest time without a frame between `from` and `to`. */
const stopFrames = (page: Page, from: number, to: number) =>
  page.evaluate(
    ([from, to]) => {
      const w = window as unknown as { __frameTimes: number[]; __frames: boolean };
      w.__frames = false;
      let gap = 0;
      let last = from;
      for (const t of [...w.__frameTimes.filter((t) => t > from && t < to), to]) {
        gap = Math.max(gap, t - last);
        last = t;
      }
      return gap;
    },
    [from, to],
  );

/** Milliseconds a bare terminal of the pane's size takes to parse the same text, measured in the page. */
const bareWrite = (page: Page) =>
  page.evaluate(async () => {
    const pane = (
      window as unknown as {
        __quorvanePanes: Map<string, { term: { constructor: new (o: object) => never; cols: number; rows: number } }>;
      }
    ).__quorvanePanes.get("s1")!;
    const text = (window as unknown as { __fake: { fullText(id: string): string } }).__fake.fullText("s1");
    const Terminal = pane.term.constructor as unknown as new (o: object) => {
      open(e: Element): void;
      write(d: string, cb: () => void): void;
      dispose(): void;
    };
    const div = document.createElement("div");
    div.style.cssText = "position:fixed;inset:0;z-index:50;background:#000";
    document.body.appendChild(div);
    const term = new Terminal({ cols: 80, rows: 24, scrollback: 50000 });
    term.open(div);
    const start = performance.now();
    await new Promise<void>((resolve) => term.write(text, resolve));
    const took = performance.now() - start;
    term.dispose();
    div.remove();
    return took;
  });

describe("replay benchmarks", () => {
  it("a 4 MiB replay through the pane costs at most 1.3 times a bare write, with no frame gap over 100 ms", async () => {
    const { page } = await openPage(
      browser,
      origin,
      `(() => { const fake = window.__fake; fake.session("s1", 80, 24); fake.history("s1", ${HISTORY}); })(); ${preparedAttach("s1")}`,
    );
    await page.waitForSelector(".waiting-screen");
    await watchFrames(page);
    const started = await page.evaluate(
      (s) => {
        const f = (window as unknown as { __fake: { state: unknown; emit(n: string, p: unknown): void } }).__fake;
        f.state = s;
        f.emit("desktop-state", s);
        return performance.now();
      },
      state([{ id: "s1", projectId: "p1" }], "p1"),
    );
    const doneAt = await attachedAt(page);
    // From the attach call to the pane attached: the replay, without mounting the pane.
    const attachAt = await lastAttachAt(page);
    const gap = await stopFrames(page, attachAt, doneAt);
    const pane = doneAt - attachAt;
    console.log(`mount and replay ${(doneAt - started).toFixed(0)} ms`);
    const bare = await bareWrite(page);
    console.log(
      `4 MiB replay: pane ${pane.toFixed(0)} ms, bare write ${bare.toFixed(0)} ms, ratio ${(pane / bare).toFixed(2)}, longest frame gap ${gap.toFixed(0)} ms`,
    );
    expect(pane / bare).toBeLessThanOrEqual(1.3);
    expect(gap).toBeLessThanOrEqual(100);
    await page.context().close();
  });

  it("the worker path costs at most 1.5 times the worker's own rebuild plus a bare write of its answer", async () => {
    const { page } = await openPage(
      browser,
      origin,
      `(() => { const fake = window.__fake; fake.session("s1", 80, 24); ${GRIDS};
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))}; })(); ${preparedAttach("s1")}`,
    );
    const pane = (await attachedAt(page)) - (await lastAttachAt(page));
    const worker = await page.evaluate(() => {
      const line = (
        window as unknown as { __fake: { calls: { cmd: string; args: { message: string } }[] } }
      ).__fake.calls
        .filter((c) => c.cmd === "log_debug")
        .map((c) => c.args.message)
        .find((m) => m.includes("replay worker session=s1"));
      return Number(/ in (\d+)ms/.exec(line ?? "")?.[1] ?? NaN);
    });
    // The worker's answer is the final screen and its scrollback: the same text a
    // serialize of the pane gives now, written into a bare terminal of the same grid.
    const write = await page.evaluate(async () => {
      const pane = (
        window as unknown as {
          __quorvanePanes: Map<
            string,
            { term: { constructor: unknown; cols: number; rows: number }; serialize_: { serialize(): string } }
          >;
        }
      ).__quorvanePanes.get("s1")!;
      const text = pane.serialize_.serialize();
      const Terminal = pane.term.constructor as new (o: object) => {
        open(e: Element): void;
        write(d: string, cb: () => void): void;
        dispose(): void;
      };
      const div = document.createElement("div");
      div.style.cssText = "position:fixed;inset:0;z-index:50;background:#000";
      document.body.appendChild(div);
      const term = new Terminal({ cols: pane.term.cols, rows: pane.term.rows, scrollback: 50000 });
      term.open(div);
      const start = performance.now();
      await new Promise<void>((resolve) => term.write(text, resolve));
      const took = performance.now() - start;
      term.dispose();
      div.remove();
      return took;
    });
    const base = worker + write;
    console.log(
      `worker path: pane ${pane.toFixed(0)} ms, worker ${worker} ms + bare write ${write.toFixed(0)} ms, ratio ${(pane / base).toFixed(2)}`,
    );
    expect(Number.isFinite(worker)).toBe(true);
    expect(pane / base).toBeLessThanOrEqual(1.5);
    await page.context().close();
  });

  it("a re-mount from a snapshot with an empty delta costs at most a tenth of a full replay", async () => {
    const { page } = await openPage(
      browser,
      origin,
      `(() => { const fake = window.__fake; fake.session("s1", 80, 24); fake.history("s1", ${REDRAWS});
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))}; })(); ${preparedAttach("s1")}`,
    );
    const switchTo = (project: string) =>
      page.evaluate((p) => {
        const f = (
          window as unknown as { __fake: { state: Record<string, unknown>; emit(n: string, p: unknown): void } }
        ).__fake;
        f.state = { ...f.state, currentProjectId: p };
        f.emit("desktop-state", f.state);
        return performance.now();
      }, project);
    const full = (await attachedAt(page)) - (await lastAttachAt(page));
    await switchTo("none");
    await page.waitForFunction(
      () => !(window as unknown as { __quorvanePanes: Map<string, unknown> }).__quorvanePanes.has("s1"),
    );
    await switchTo("p1");
    const restored = (await attachedAt(page)) - (await lastAttachAt(page));
    console.log(
      `re-mount: snapshot ${restored.toFixed(0)} ms, full replay ${full.toFixed(0)} ms, ratio ${(restored / full).toFixed(3)}`,
    );
    expect(restored / full).toBeLessThanOrEqual(0.1);
    await page.context().close();
  });
});
