import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, sharedBrowser, shots, waitAttached } from "./harness";
import { state } from "./fixtures";

const openPage = sharedBrowser();

type Panes = Map<
  string,
  { openFind(): void; term: { selectAll(): void; select(c: number, r: number, l: number): void } }
>;
const pane = "(window as unknown as { __quorvanePanes: Panes }).__quorvanePanes.get('s1')!";

async function open(history: string) {
  const opened = await openPage(`(() => {
      const fake = window.__fake;
      fake.session("s1", 80, 24);
      fake.history("s1", ${JSON.stringify(history)});
      fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
    })();`);
  await waitAttached(opened.page, "s1");
  return opened;
}

const label = (page: Page) => page.locator(".terminal-find-count").textContent();
const openFind = (page: Page) =>
  page.evaluate(() => (window as unknown as { __quorvanePanes: Panes }).__quorvanePanes.get("s1")!.openFind());

describe("find bar", () => {
  it("counts matches, steps through them, and closes back to the terminal", async () => {
    void pane;
    const lines = Array.from({ length: 7 }, (_, i) => `item ${i} needle here`).join("\r\n");
    const { page, errors } = await open(`first line\r\n${lines}\r\n$ `);
    await openFind(page);
    const bar = page.locator('.terminal-find-bar[role="search"]');
    await bar.waitFor();
    const input = page.locator(".terminal-find-input");
    await page.waitForFunction(() => document.activeElement?.classList.contains("terminal-find-input"));
    expect(await input.getAttribute("placeholder")).toBe("Find");
    expect(await input.getAttribute("aria-label")).toBe("Find in terminal");
    expect(await page.locator('button[aria-label="Next match"]').isDisabled()).toBe(true);

    await page.keyboard.type("needle");
    await page.waitForFunction(() => /^(\d+\/)?7$/.test(document.querySelector(".terminal-find-count")!.textContent!));
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => /^\d\/7$/.test(document.querySelector(".terminal-find-count")!.textContent!));
    const first = await label(page);
    await page.keyboard.press("Enter");
    await page.waitForFunction((f) => document.querySelector(".terminal-find-count")!.textContent !== f, first);
    const second = await label(page);
    expect(Number(second!.split("/")[0])).toBe((Number(first!.split("/")[0]) % 7) + 1);
    await page.keyboard.press("Shift+Enter");
    await page.waitForFunction((f) => document.querySelector(".terminal-find-count")!.textContent === f, first);
    await page.screenshot({ path: join(shots, "find-bar.png") });

    await page.keyboard.press("Backspace");
    await page.keyboard.type("x");
    await page.waitForFunction(() => document.querySelector(".terminal-find-count")!.textContent === "No results");
    expect(await page.locator('button[aria-label="Previous match"]').isDisabled()).toBe(true);

    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "hidden" });
    await page.waitForFunction(() => document.activeElement?.classList.contains("xterm-helper-textarea"));
    // The keys typed into the bar never reached the program.
    expect(await calls(page, "write_session")).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("opens with a one-line selection as its query; a multi-line one keeps the previous query", async () => {
    const { page } = await open("alpha beta alpha\r\ngamma\r\n$ ");
    await page.evaluate(() =>
      (window as unknown as { __quorvanePanes: Panes }).__quorvanePanes.get("s1")!.term.select(0, 0, 5),
    );
    await openFind(page);
    await page.waitForFunction(() => document.querySelector(".terminal-find-count")!.textContent === "1/2");
    expect(await page.locator(".terminal-find-input").inputValue()).toBe("alpha");
    await page.keyboard.press("Escape");
    await page.evaluate(() =>
      (window as unknown as { __quorvanePanes: Panes }).__quorvanePanes.get("s1")!.term.selectAll(),
    );
    await openFind(page);
    await page.locator(".terminal-find-bar").waitFor();
    expect(await page.locator(".terminal-find-input").inputValue()).toBe("alpha");
    await page.context().close();
  });

  it("highlights and counts follow the buffer: a cleared screen, the alternate screen and back", async () => {
    const lines = Array.from({ length: 3 }, (_, i) => `item ${i} needle`).join("\r\n");
    const { page } = await open(`${lines}\r\n$ `);
    await openFind(page);
    await page.keyboard.type("needle");
    await page.waitForFunction(() => /^(\d\/)?3$/.test(document.querySelector(".terminal-find-count")!.textContent!));
    const highlighted = () =>
      page.locator(".xterm-find-result-decoration, .xterm-find-active-result-decoration").count();
    expect(await highlighted()).toBeGreaterThan(0);
    const output = (data: string) =>
      page.evaluate(
        (d) => (window as unknown as { __fake: { output(id: string, d: string): void } }).__fake.output("s1", d),
        data,
      );

    await output("\x1b[?1049h\x1b[H\x1b[2Jfull screen program\r\n");
    await page.waitForFunction(() => document.querySelector(".terminal-find-count")!.textContent === "No results");
    expect(await highlighted()).toBe(0);
    await output("\x1b[?1049lneedle again\r\n");
    await page.waitForFunction(() => /^(\d\/)?4$/.test(document.querySelector(".terminal-find-count")!.textContent!));

    await output("\x1b[H\x1b[2J\x1b[3J$ ");
    await page.waitForFunction(() => document.querySelector(".terminal-find-count")!.textContent === "No results");
    expect(await highlighted()).toBe(0);
    await page.context().close();
  });
});
