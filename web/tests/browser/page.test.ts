import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, fakeSegments, paneDump, referenceDump, sharedBrowser, shots, waitAttached } from "./harness";
import { editorHistory, shellHistory, state } from "./fixtures";
import { BASE_FONT_SIZE } from "../../src/terminal/theme";

const openPage = sharedBrowser();

const setup = (body: string) => `(() => { const fake = window.__fake; ${body} })();`;

/** Makes `project` the current one, as the host's desktop state says it. */
function switchProject(page: Page, project: string) {
  return page.evaluate((p) => {
    const fake = (
      window as unknown as { __fake: { state: Record<string, unknown>; emit(n: string, p: unknown): void } }
    ).__fake;
    fake.state = { ...fake.state, currentProjectId: p };
    fake.emit("desktop-state", fake.state);
  }, project);
}

describe("start-up and one pane", () => {
  it("shows the waiting screen, then replays the history and types into the session", async () => {
    const { page, foreign, errors } = await openPage(
      setup(`
        fake.stateDelay = 1500;
        fake.session("s1", 80, 24);
        fake.history("s1", ${JSON.stringify(shellHistory())});
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1", title: "bash" }], "p1"))};
      `),
    );
    await page.waitForSelector(".waiting-screen");
    await page.screenshot({ path: join(shots, "waiting-screen.png") });
    await waitAttached(page, "s1");
    const dump = await paneDump(page, "s1");
    expect(dump).toEqual(await referenceDump(await fakeSegments(page, "s1")));
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shots, "one-pane.png") });

    // The attach went out once the data listener existed, with no resume
    // position and the scrollback the pane keeps (a whole replay need not go
    // past it). The active tab went out once, never a passing "none".
    expect((await calls(page, "set_active_session")).map((c) => c.args.sessionId)).toEqual(["s1"]);
    const attach = (await calls(page, "attach_session")).at(-1)!;
    expect(attach.args).toMatchObject({ sessionId: "s1", fromOffset: null, fromStream: null, scrollback: 50000 });

    await page.keyboard.type("ls");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+c");
    await page.keyboard.press("Control+/");
    await page.keyboard.press("Control+2");
    const writes = (await calls(page, "write_session")).map((c) => [c.args.data, c.args.paste]);
    expect(writes).toEqual([
      ["l", false],
      ["s", false],
      ["\r", false],
      ["\x03", false],
      ["\x1f", false],
      ["\x00", false],
    ]);
    expect(foreign).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("a paste holding the end marker reaches the host flagged as paste", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.history("s1", "\\x1b[?2004h$ ");
        fake.clipboard = "echo hi\\x1b[201~rm -rf x\\n";
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
      `),
    );
    await waitAttached(page, "s1");
    await page.keyboard.press("Control+Shift+V");
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "write_session",
      ),
    );
    const writes = await calls(page, "write_session");
    // The markers are gone and the flag is set; the terminal's paste also
    // defuses the ESC inside, so the text cannot end the paste early.
    expect(writes.map((c) => [c.args.data, c.args.paste])).toEqual([["echo hi\u241b[201~rm -rf x\r", true]]);
    await page.context().close();
  });

  it("output pushed while the attach is answered is written exactly once", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.history("s1", ${JSON.stringify(shellHistory())});
        let release;
        fake.attachHold = new Promise((r) => (release = r));
        fake.release = release;
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
      `),
    );
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "attach_session",
      ),
    );
    await page.evaluate(() => {
      const fake = (
        window as unknown as {
          __fake: { output(id: string, d: string): number; release(): void; emit(n: string, p: unknown): void };
        }
      ).__fake;
      fake.output("s1", "before answer 1\r\n");
      fake.output("s1", "before answer 2 é\r\n");
      fake.release();
      // Pushed after the host built its answer but before the page replayed it.
      queueMicrotask(() => fake.output("s1", "after answer\r\n"));
    });
    await waitAttached(page, "s1");
    await page.evaluate(() =>
      (window as unknown as { __fake: { output(id: string, d: string): number } }).__fake.output("s1", "live\r\n"),
    );
    await waitAttached(page, "s1");
    const dump = await paneDump(page, "s1");
    expect(dump).toEqual(await referenceDump(await fakeSegments(page, "s1")));
    expect(dump.rows.filter((r) => r.includes("before answer 1")).length).toBe(1);
    await page.context().close();
  });

  it("a failed attachment shows the error and keeps following live output", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.history("s1", "old output\\r\\n");
        fake.attachFail = "Session not found.";
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
      `),
    );
    await waitAttached(page, "s1");
    await page.evaluate(() =>
      (window as unknown as { __fake: { output(id: string, d: string): number } }).__fake.output(
        "s1",
        "still alive\r\n",
      ),
    );
    await waitAttached(page, "s1");
    const dump = await paneDump(page, "s1");
    expect(dump.rows.join("\n")).toContain("Could not attach terminal: Session not found.");
    expect(dump.rows.join("\n")).toContain("still alive");
    await page.context().close();
  });
});

describe("grids", () => {
  it("the pane claims its grid once attached and shows another viewer's grid by scaling its font", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.history("s1", ${JSON.stringify(shellHistory())});
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
      `),
    );
    await waitAttached(page, "s1");
    const claims = await calls(page, "resize_session");
    expect(claims[0].args).toMatchObject({ sessionId: "s1", claim: true });
    const term = () =>
      page.evaluate(() => {
        const t = (
          window as unknown as {
            __quorvanePanes: Map<string, { term: { cols: number; rows: number; options: { fontSize: number } } }>;
          }
        ).__quorvanePanes.get("s1")!.term;
        return { cols: t.cols, rows: t.rows, font: t.options.fontSize };
      });
    const before = await term();
    await page.evaluate(() =>
      (window as unknown as { __fake: { emit(n: string, p: unknown): void } }).__fake.emit("desktop-grid", {
        sessionId: "s1",
        cols: 160,
        rows: 50,
        offset: 0,
      }),
    );
    await page.waitForFunction(() => {
      const t = (window as unknown as { __quorvanePanes: Map<string, { term: { cols: number } }> }).__quorvanePanes.get(
        "s1",
      )!.term;
      return t.cols === 160;
    });
    await page.waitForTimeout(300);
    const after = await term();
    expect(after).toMatchObject({ cols: 160, rows: 50 });
    expect(after.font).toBeLessThan(before.font);
    // Every row inside the pane: the terminal rounds each row's height up
    // to a whole pixel, which must not push the last rows out of the box.
    const overflow = await page.evaluate(() => {
      const pane = (window as unknown as { __quorvanePanes: Map<string, { el: HTMLElement }> }).__quorvanePanes.get(
        "s1",
      )!.el;
      const box = pane.getBoundingClientRect();
      const screen = pane.querySelector(".xterm-screen")!.getBoundingClientRect();
      return screen.bottom - (box.bottom - parseFloat(getComputedStyle(pane).paddingBottom));
    });
    expect(overflow).toBeLessThanOrEqual(0.5);
    await page.screenshot({ path: join(shots, "foreign-grid.png") });
    await page.context().close();
  });
});

describe("measuring", () => {
  it("the pane's grid is measured right while the screen's box lags a resize", async () => {
    // A replay may resize the terminal to the history's grid while the
    // renderer puts off laying out the screen's box (the window's engine
    // did): a cell measured from the box made a key pressed meanwhile claim
    // a grid of its own for the session. The box is kept at its old size
    // here as the renderer left it there.
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.history("s1", ${JSON.stringify(shellHistory())});
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
      `),
    );
    await waitAttached(page, "s1");
    const grids = await page.evaluate(async (BASE_FONT) => {
      type Grid = { cols: number; rows: number };
      const pane = (
        window as unknown as {
          __quorvanePanes: Map<
            string,
            {
              measureGrid(): Grid | null;
              term: Grid & { options: { fontSize: number }; resize(c: number, r: number): void };
            }
          >;
        }
      ).__quorvanePanes.get("s1")!;
      // The pane at its own grid and the base font, where a measured cell is noted.
      const own = pane.measureGrid()!;
      pane.term.options.fontSize = BASE_FONT;
      pane.term.resize(own.cols, own.rows);
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const before = pane.measureGrid();
      const screen = document.querySelector<HTMLElement>(".xterm-screen")!;
      const { width, height } = screen.getBoundingClientRect();
      pane.term.resize(pane.term.cols + 7, pane.term.rows + 12);
      screen.style.width = `${width}px`;
      screen.style.height = `${height}px`;
      return { own, before, stale: pane.measureGrid() };
    }, BASE_FONT_SIZE);
    expect(grids.before).toEqual(grids.own);
    expect(grids.stale).toEqual(grids.own);
    await page.context().close();
  });
});

describe("unmounting", () => {
  it("a pane unmounted while its attach is in flight detaches once the call settles and puts its snapshot back", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.session("s2", 80, 24);
        fake.history("s1", "first$ ");
        fake.history("s2", "$ ");
        fake.state = ${JSON.stringify(
          state(
            [
              { id: "s1", projectId: "p1" },
              { id: "s2", projectId: "p2" },
            ],
            "p1",
          ),
        )};
      `),
    );
    await waitAttached(page, "s1");
    const switchTo = (project: string) => switchProject(page, project);
    await switchTo("p2");
    await waitAttached(page, "s2");
    const detachesOfS1 = async () =>
      (await calls(page, "detach_session")).filter((c) => c.args.sessionId === "s1").length;
    expect(await detachesOfS1()).toBe(1);
    // Back to p1 with the attach held, then away again before the host answers.
    await page.evaluate(() => {
      const fake = (window as unknown as { __fake: { attachHold: Promise<void>; release: () => void } }).__fake;
      fake.attachHold = new Promise<void>((r) => (fake.release = r));
    });
    await switchTo("p1");
    await page.waitForFunction(
      () =>
        (
          window as unknown as { __fake: { calls: { cmd: string; args: { sessionId: string } }[] } }
        ).__fake.calls.filter((c) => c.cmd === "attach_session" && c.args.sessionId === "s1").length === 2,
    );
    await switchTo("p2");
    await page.waitForTimeout(200);
    expect(await detachesOfS1()).toBe(1); // not before the attach call settled
    await page.evaluate(() => (window as unknown as { __fake: { release: () => void } }).__fake.release());
    await page.waitForFunction(
      () =>
        (
          window as unknown as { __fake: { calls: { cmd: string; args: { sessionId: string } }[] } }
        ).__fake.calls.filter((c) => c.cmd === "detach_session" && c.args.sessionId === "s1").length === 2,
    );
    // The snapshot went back into the cache: the next pane resumes from it.
    await switchTo("p1");
    await waitAttached(page, "s1");
    const attaches = (await calls(page, "attach_session")).filter((c) => c.args.sessionId === "s1");
    expect(attaches.length).toBe(3);
    expect(attaches[1].args.fromOffset).toBeGreaterThan(0);
    expect(attaches[2].args.fromOffset).toBe(attaches[1].args.fromOffset);
    expect((await paneDump(page, "s1")).rows).toEqual(["|first$ "]);
    await page.context().close();
  });
});

describe("re-mounts", () => {
  const twoProjects = state(
    [
      { id: "s1", projectId: "p1" },
      { id: "s2", projectId: "p2" },
    ],
    "p1",
  );

  it("a re-mount asks for the delta, restores its modes, and a new stream id replays in full", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.session("s2", 80, 24);
        fake.history("s1", ${JSON.stringify(editorHistory(80, 24))});
        fake.history("s2", "other project$ ");
        fake.state = ${JSON.stringify(twoProjects)};
      `),
    );
    await waitAttached(page, "s1");
    const switchTo = (project: string) => switchProject(page, project);
    await switchTo("p2");
    await waitAttached(page, "s2");
    await page.evaluate(() =>
      (window as unknown as { __fake: { output(id: string, d: string): number } }).__fake.output(
        "s1",
        "\x1b[2;1Hchanged while hidden",
      ),
    );
    await switchTo("p1");
    await waitAttached(page, "s1");
    const attaches = (await calls(page, "attach_session")).filter((c) => c.args.sessionId === "s1");
    const last = attaches.at(-1)!;
    expect(last.args.fromStream).toBe("stream-s1");
    expect(last.args.fromOffset).toBeGreaterThan(0);
    expect(await paneDump(page, "s1")).toEqual(await referenceDump(await fakeSegments(page, "s1")));
    // The editor's mouse tracking came back with the snapshot.
    const mouse = await page.evaluate(
      () =>
        (
          window as unknown as { __quorvanePanes: Map<string, { term: { modes: { mouseTrackingMode: string } } }> }
        ).__quorvanePanes.get("s1")!.term.modes.mouseTrackingMode,
    );
    expect(mouse).not.toBe("none");

    // The host restarted: a new stream with a plain prompt. The old modes must not come back.
    await switchTo("p2");
    await waitAttached(page, "s2");
    await page.evaluate(() => {
      const fake = (
        window as unknown as {
          __fake: { restartStream(id: string, s: string): void; history(id: string, d: string): number };
        }
      ).__fake;
      fake.restartStream("s1", "stream-s1-new");
      fake.history("s1", "fresh$ ");
    });
    await switchTo("p1");
    await waitAttached(page, "s1");
    expect(await paneDump(page, "s1")).toEqual(await referenceDump(await fakeSegments(page, "s1")));
    const after = await page.evaluate(() => {
      const pane = (
        window as unknown as {
          __quorvanePanes: Map<
            string,
            { term: { modes: { mouseTrackingMode: string } }; modes: { preamble(): string } }
          >;
        }
      ).__quorvanePanes.get("s1")!;
      return { mouse: pane.term.modes.mouseTrackingMode, preamble: pane.modes.preamble() };
    });
    expect(after).toEqual({ mouse: "none", preamble: "" });
    await page.context().close();
  });

  it("a pane re-mounted with the cursor's wrap pending goes on printing on the next row", async () => {
    // The cursor stands past the last column with text below its row, where
    // the saved screen can only place it by moves that stop at the margin.
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.session("s2", 80, 24);
        fake.history("s1", "\\x1b[5;1Hbelow\\x1b[2;1H" + "y".repeat(79) + "\\x1b[31mz\\x1b[0m");
        fake.history("s2", "other project$ ");
        fake.state = ${JSON.stringify(twoProjects)};
      `),
    );
    await waitAttached(page, "s1");
    const switchTo = (project: string) => switchProject(page, project);
    await switchTo("p2");
    await waitAttached(page, "s2");
    await switchTo("p1");
    await waitAttached(page, "s1");
    await page.evaluate(() =>
      (window as unknown as { __fake: { output(id: string, d: string): number } }).__fake.output("s1", " next"),
    );
    await expect.poll(async () => JSON.stringify(await paneDump(page, "s1"))).toContain("next");
    expect(await paneDump(page, "s1")).toEqual(await referenceDump(await fakeSegments(page, "s1")));
    await page.context().close();
  });
});

describe("replays out of view", () => {
  /**
   * Notes, at each attach call, the pane's font size, and from then on the
   * frames its terminal draws while it replays.
   */
  const watchAttaches = `(() => {
    const handler = window.webkit.messageHandlers.quorvane;
    const post = handler.postMessage.bind(handler);
    window.__attaches = [];
    handler.postMessage = (message) => {
      if (message.cmd === "attach_session") {
        const pane = window.__quorvanePanes.get(message.args.sessionId);
        const seen = { fontSize: pane.term.options.fontSize, drawn: 0 };
        window.__attaches.push(seen);
        pane.term.onRender(() => {
          if (pane.replaying) seen.drawn++;
        });
      }
      return post(message);
    };
  })();`;

  it("a replay draws no frame until it is done, and a re-mount fits its font before it asks the host", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.session("s2", 80, 24);
        fake.history("s1", ${JSON.stringify(shellHistory())});
        fake.history("s2", "other project$ ");
        fake.state = ${JSON.stringify(
          state(
            [
              { id: "s1", projectId: "p1" },
              { id: "s2", projectId: "p2" },
            ],
            "p1",
          ),
        )};
      `) + watchAttaches,
    );
    await waitAttached(page, "s1");
    await switchProject(page, "p2");
    await waitAttached(page, "s2");
    await switchProject(page, "p1");
    await waitAttached(page, "s1");
    const seen = await page.evaluate(() => {
      const w = window as unknown as {
        __attaches: { fontSize: number; drawn: number }[];
        __quorvanePanes: Map<string, { term: { options: { fontSize: number } } }>;
      };
      return { attaches: w.__attaches, fontSize: w.__quorvanePanes.get("s1")!.term.options.fontSize };
    });
    expect(seen.attaches.map((a) => a.drawn)).toEqual([0, 0, 0]);
    // The host's grid is not the box's: the font was scaled, with the snapshot.
    expect(seen.fontSize).not.toBe(BASE_FONT_SIZE);
    expect(seen.attaches[2].fontSize).toBe(seen.fontSize);
    await page.context().close();
  });
});
