import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, sharedBrowser, shots, waitAttached } from "./harness";
import { state } from "./fixtures";

const openPage = sharedBrowser();

const setup = (body: string) => `(() => { const fake = window.__fake; ${body} })();`;
type Fake = { output(id: string, d: string): number; clipboard: string };
const output = (page: Page, data: string) =>
  page.evaluate((d) => (window as unknown as { __fake: Fake }).__fake.output("s1", d), data);
const writes = async (page: Page) => (await calls(page, "write_session")).map((c) => c.args.data);
const viewport = (page: Page) =>
  page.evaluate(() => {
    const term = (
      window as unknown as {
        __quorvanePanes: Map<string, { term: { buffer: { active: { viewportY: number; baseY: number } } } }>;
      }
    ).__quorvanePanes.get("s1")!.term;
    return { viewportY: term.buffer.active.viewportY, baseY: term.buffer.active.baseY };
  });

async function open(history: string) {
  const opened = await openPage(
    setup(`
      fake.session("s1", 80, 24);
      fake.history("s1", ${JSON.stringify(history)});
      fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
    `),
  );
  await waitAttached(opened.page, "s1");
  return opened;
}

describe("clipboard", () => {
  it("OSC 52 copies a valid payload, never answers a query, and shows the toast", async () => {
    const { page } = await open("$ ");
    const b64 = Buffer.from("copied é", "utf8").toString("base64");
    // The toast shows for 900 ms: a loaded machine can show and hide it
    // between two polls, so its showing is recorded as it happens.
    await page.evaluate(() => {
      const w = window as unknown as { __toastShown: boolean };
      w.__toastShown = false;
      new MutationObserver(() => {
        if (document.querySelector(".terminal-copy-toast.is-visible")) w.__toastShown = true;
      }).observe(document.body, { attributes: true, subtree: true, attributeFilter: ["class"] });
    });
    await output(page, `\x1b]52;c;?\x07\x1b]52;c;${b64}\x07`);
    await page.waitForFunction(() => (window as unknown as { __fake: Fake }).__fake.clipboard === "copied é");
    await page.waitForFunction(() => (window as unknown as { __toastShown: boolean }).__toastShown);
    await page.screenshot({ path: join(shots, "copy-toast.png") });
    expect((await calls(page, "copy_text")).map((c) => c.args.text)).toEqual(["copied é"]);
    expect(await writes(page)).toEqual([]);
    await page.context().close();
  });

  it("Control+Shift+C copies the selection; Control+C still reaches the program", async () => {
    const { page } = await open("select me\r\n$ ");
    await page.evaluate(() =>
      (window as unknown as { __quorvanePanes: Map<string, { term: { selectAll(): void } }> }).__quorvanePanes
        .get("s1")!
        .term.selectAll(),
    );
    await page.keyboard.press("Control+Shift+C");
    await page.waitForFunction(() => (window as unknown as { __fake: Fake }).__fake.clipboard.includes("select me"));
    await page.keyboard.press("Control+c");
    expect(await writes(page)).toEqual(["\x03"]);
    await page.context().close();
  });

  it("an empty clipboard pastes as Control+V, in the kitty encoding once the program asks for it", async () => {
    const { page } = await open("$ ");
    await page.keyboard.press("Control+Shift+V");
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "write_session",
      ),
    );
    // The text after the request shows once the pane has parsed both: only
    // then is the key read in the new encoding.
    await output(page, "\x1b[>1uready");
    await page.waitForFunction(() => {
      const term = (
        window as unknown as {
          __quorvanePanes: Map<
            string,
            {
              term: {
                buffer: {
                  active: {
                    baseY: number;
                    cursorY: number;
                    getLine(y: number): { translateToString(trim: boolean): string } | undefined;
                  };
                };
              };
            }
          >;
        }
      ).__quorvanePanes.get("s1")!.term;
      const b = term.buffer.active;
      return (
        b
          .getLine(b.baseY + b.cursorY)
          ?.translateToString(true)
          .includes("ready") ?? false
      );
    });
    await page.keyboard.press("Control+Shift+V");
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.filter(
          (c) => c.cmd === "write_session",
        ).length === 2,
    );
    expect(await writes(page)).toEqual(["\x16", "\x1b[118;5u"]);
    await page.context().close();
  });

  it("a right click without a selection pastes, unless the program tracks the mouse", async () => {
    const { page } = await open("$ ");
    await page.evaluate(() => ((window as unknown as { __fake: Fake }).__fake.clipboard = "from clipboard"));
    const box = (await page.locator(".xterm-screen").boundingBox())!;
    await page.mouse.click(box.x + 40, box.y + 40, { button: "right" });
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "write_session",
      ),
    );
    await output(page, "\x1b[?1000h");
    await page.mouse.click(box.x + 40, box.y + 40, { button: "right" });
    await page.waitForTimeout(300);
    const data = await writes(page);
    expect(data[0]).toBe("from clipboard");
    expect(data.slice(1).every((d) => String(d).startsWith("\x1b[M"))).toBe(true); // the program got the click
    await page.context().close();
  });
});

describe("scrolling and zoom", () => {
  const lines = Array.from({ length: 300 }, (_, i) => `line ${i}`).join("\r\n");

  it("a trackpad scrolls by fractions of a line; the jump-to-end button brings the view back", async () => {
    const { page } = await open(lines);
    const start = await viewport(page);
    expect(start.viewportY).toBe(start.baseY);
    // Chromium's synthetic mouse wheel always reports a notch (wheelDeltaY 120),
    // so the trackpad's events are made here as the page receives them.
    const swipe = (deltaY: number, times: number) =>
      page.evaluate(
        ([d, n]) => {
          const screen = document.querySelector(".xterm-screen")!;
          for (let i = 0; i < n; i++)
            screen.dispatchEvent(new WheelEvent("wheel", { deltaY: d, deltaMode: 0, bubbles: true, cancelable: true }));
        },
        [deltaY, times],
      );
    await swipe(-10, 10); // 100 px: three lines at 33.3 px each
    await page.waitForTimeout(100);
    expect((await viewport(page)).viewportY).toBe(start.baseY - 3);
    expect(await page.getAttribute(".terminal-scroll-end", "class")).toContain("is-hidden");
    await swipe(-25, 40);
    await page.waitForSelector(".terminal-scroll-end:not(.is-hidden)");
    await page.screenshot({ path: join(shots, "scrolled.png") });
    await page.click(".terminal-scroll-end");
    const back = await viewport(page);
    expect(back.viewportY).toBe(back.baseY);
    // The terminal's scroll area is measured in pixels and caught up only at
    // a later frame: a swipe in the same task as a change of font size and
    // grid must still scroll from the line in view.
    const after = await page.evaluate(() => {
      const term = (
        window as unknown as {
          __quorvanePanes: Map<
            string,
            {
              term: {
                options: { fontSize: number };
                cols: number;
                rows: number;
                resize(c: number, r: number): void;
                buffer: { active: { viewportY: number; baseY: number } };
              };
            }
          >;
        }
      ).__quorvanePanes.get("s1")!.term;
      term.options.fontSize += 2;
      term.resize(term.cols + 1, term.rows);
      const screen = document.querySelector(".xterm-screen")!;
      for (let i = 0; i < 10; i++)
        screen.dispatchEvent(new WheelEvent("wheel", { deltaY: -10, deltaMode: 0, bubbles: true, cancelable: true }));
      return { viewportY: term.buffer.active.viewportY, baseY: term.buffer.active.baseY };
    });
    expect(after.viewportY).toBe(after.baseY - 3);
    await page.context().close();
  });

  it("Control+= zooms the window a step and remembers it; Control+0 goes back", async () => {
    const { page } = await open("$ ");
    await page.keyboard.press("Control+=");
    await page.keyboard.press("Control+=");
    await page.keyboard.press("Control+0");
    const zooms = (await calls(page, "window_set_zoom")).map((c) => c.args.factor);
    expect(zooms).toEqual([1.1, 1.25, 1]);
    expect(await page.evaluate(() => localStorage.getItem("quorvane.zoom"))).toBe("100");
    expect(await writes(page)).toEqual([]);
    await page.context().close();
  });
});

describe("typing ahead", () => {
  it("keys typed while a new pane still replays reach the session in order; the page's own keys stay its own", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.history("s1", "$ ");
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
    await page.keyboard.type("ls");
    await page.keyboard.press("Control+c");
    await page.keyboard.press("Control+Shift+C");
    await page.keyboard.press("Enter");
    await page.evaluate(() => (window as unknown as { __fake: { release(): void } }).__fake.release());
    await waitAttached(page, "s1");
    await page.keyboard.type("x");
    expect(await writes(page)).toEqual(["l", "s", "\x03", "\r", "x"]);
    await page.context().close();
  });
});
