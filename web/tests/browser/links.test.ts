import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, sharedBrowser, shots, waitAttached } from "./harness";
import { state } from "./fixtures";

const openPage = sharedBrowser();

const HISTORY = [
  "see https://example.com/docs now",
  "/w/tmp/run.sh is here",
  "missing /w/gone.txt here",
  "src/main.cpp:42:7: error: expected ';'",
  'open "/w/<b>bold</b> x.txt"',
  "$ ",
].join("\r\n");

async function open(extra = "") {
  const opened = await openPage(`(() => {
      const fake = window.__fake;
      fake.session("s1", 80, 24);
      fake.history("s1", ${JSON.stringify(HISTORY)});
      fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1", cwd: "/w" } as never], "p1"))};
      fake.handlers.paths_exist = async (a) => a.paths.map((p) => p !== "/w/gone.txt");
      ${extra}
    })();`);
  await waitAttached(opened.page, "s1");
  return opened;
}

/** The page coordinates of a cell's centre (row and column from 0). */
async function cell(page: Page, row: number, column: number) {
  const box = (await page.locator(".terminal-pane .xterm-screen").boundingBox())!;
  const dims = await page.evaluate(() => {
    const t = (
      window as unknown as { __quorvanePanes: Map<string, { term: { cols: number; rows: number } }> }
    ).__quorvanePanes.get("s1")!.term;
    return { cols: t.cols, rows: t.rows };
  });
  const w = box.width / dims.cols;
  const h = box.height / dims.rows;
  return { x: box.x + (column + 0.5) * w, y: box.y + (row + 0.5) * h, cellH: h, top: box.y };
}

const hintCount = (page: Page) =>
  page.evaluate(
    () =>
      Array.from(document.querySelectorAll<HTMLElement>(".terminal-path-hint > div")).filter(
        (d) => d.style.display !== "none",
      ).length,
  );

describe("links and paths in the terminal", () => {
  it("underlines addresses and existing paths only, and a click opens the menu next to the marked text", async () => {
    const { page, errors } = await open();
    // The address, run.sh, main.cpp and the quoted path; gone.txt is reported missing.
    await page.waitForFunction(
      () =>
        Array.from(document.querySelectorAll<HTMLElement>(".terminal-path-hint > div")).filter(
          (d) => d.style.display !== "none",
        ).length === 4,
      null,
      { timeout: 10000 },
    );
    const asked = (await calls(page, "paths_exist")).flatMap((c) => c.args.paths as string[]);
    expect(asked).toEqual(expect.arrayContaining(["/w/tmp/run.sh", "/w/gone.txt", "/w/src/main.cpp"]));

    const at = await cell(page, 0, 8);
    await page.mouse.move(at.x, at.y);
    await page.mouse.click(at.x, at.y);
    const menu = page.locator('.path-actions-menu[role="menu"]');
    await menu.waitFor();
    expect(await menu.getAttribute("aria-label")).toBe("Link actions");
    expect(await menu.locator(".path-actions-path").textContent()).toBe("https://example.com/docs");
    expect(await menu.locator(".path-actions-item").allTextContents()).toEqual(["Open link", "Copy link"]);
    const box = (await menu.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(at.top + at.cellH + 5);
    expect(box.y).toBeLessThan(at.top + at.cellH + 12);
    expect(await page.locator(".terminal-path-mark > div").first().textContent()).toBe("https://example.com/docs");
    await page.screenshot({ path: join(shots, "link-menu.png") });

    await menu.getByText("Copy link").click();
    await menu.waitFor({ state: "detached" });
    expect((await calls(page, "copy_text")).map((c) => c.args.text)).toEqual(["https://example.com/docs"]);
    expect(await calls(page, "open_url")).toEqual([]);

    // A path gets the path actions; a second click on it closes the menu.
    const path = await cell(page, 1, 3);
    await page.mouse.click(path.x, path.y);
    await menu.waitFor();
    expect(await menu.locator(".path-actions-item").allTextContents()).toEqual([
      "Show in File Manager",
      "Open new terminal",
      "Copy path",
    ]);
    await page.screenshot({ path: join(shots, "path-menu.png") });
    await page.mouse.click(path.x, path.y);
    await menu.waitFor({ state: "detached" });
    await page.waitForTimeout(300);
    expect(await menu.count()).toBe(0);

    // Escape closes the menu and never reaches the program.
    await page.mouse.click(path.x, path.y);
    await menu.waitFor();
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await calls(page, "write_session")).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("Control+click reveals a printed script's folder and never opens it; a missing path is not clickable", async () => {
    const { page } = await open();
    await page.waitForFunction(() => document.querySelectorAll(".terminal-path-hint > div").length >= 4);
    const script = await cell(page, 1, 5);
    await page.keyboard.down("Control");
    await page.mouse.click(script.x, script.y);
    const location = await cell(page, 3, 2);
    await page.mouse.click(location.x, location.y);
    await page.keyboard.up("Control");
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.filter(
          (c) => c.cmd === "reveal_path",
        ).length === 2,
    );
    expect((await calls(page, "reveal_path")).map((c) => c.args.path)).toEqual(["/w/tmp/run.sh", "/w/src/main.cpp"]);
    expect(await calls(page, "open_url")).toEqual([]);
    expect(await page.locator(".path-actions-menu").count()).toBe(0);

    const gone = await cell(page, 2, 12);
    await page.mouse.click(gone.x, gone.y);
    await page.waitForTimeout(300);
    expect(await page.locator(".path-actions-menu").count()).toBe(0);
    expect(await hintCount(page)).toBe(4);

    // Markup in a printed path stays text: in the menu and in the marks.
    const quoted = await cell(page, 4, 10);
    await page.mouse.click(quoted.x, quoted.y);
    const menu = page.locator('.path-actions-menu[role="menu"]');
    await menu.waitFor();
    expect(await menu.locator(".path-actions-path").textContent()).toBe("/w/<b>bold</b> x.txt");
    expect(await page.locator(".path-actions-menu b, .terminal-path-mark b, .terminal-path-hint b").count()).toBe(0);
    expect(await page.locator(".terminal-path-mark").first().textContent()).toBe("/w/<b>bold</b> x.txt");
    await page.context().close();
  });

  it("a failed reveal opens the menu with the error; the menu follows a scroll and closes when the text goes", async () => {
    const { page } = await open(`fake.handlers.reveal_path = async () => { throw "No such file or directory"; };`);
    await page.waitForFunction(() => document.querySelectorAll(".terminal-path-hint > div").length >= 4);
    const script = await cell(page, 1, 5);
    await page.keyboard.down("Control");
    await page.mouse.click(script.x, script.y);
    await page.keyboard.up("Control");
    const menu = page.locator('.path-actions-menu[role="menu"]');
    await menu.waitFor();
    expect(await menu.locator(".path-actions-error").textContent()).toBe("Not there: No such file or directory");

    // Enough output to scroll the marked line up by one row.
    const before = (await menu.boundingBox())!.y;
    await page.evaluate(() =>
      (window as unknown as { __fake: { output(id: string, d: string): void } }).__fake.output(
        "s1",
        "\r\n".repeat(19) + "x",
      ),
    );
    await page.waitForFunction((y) => {
      const m = document.querySelector('.path-actions-menu[role="menu"]');
      return m && Math.abs(m.getBoundingClientRect().y - y) > 10;
    }, before);
    const after = (await menu.boundingBox())!.y;
    const { cellH } = await cell(page, 0, 0);
    expect(Math.round((before - after) / cellH)).toBe(1);

    await page.evaluate(() =>
      (window as unknown as { __fake: { output(id: string, d: string): void } }).__fake.output(
        "s1",
        "\x1b[H\x1b[2J\x1b[3J",
      ),
    );
    await menu.waitFor({ state: "detached", timeout: 3000 });
    await page.context().close();
  });

  it("a program's hyperlink wins over the path it shows and is marked on every line it spans", async () => {
    const { page } = await open();
    const link = (text: string) => `\x1b]8;;https://docs.example/guide\x07${text}\x1b]8;;\x07`;
    await page.evaluate(
      (d) => (window as unknown as { __fake: { output(id: string, d: string): void } }).__fake.output("s1", d),
      `${link("first part")}\r\n${link("/w/tmp/run.sh")}\r\n$ `,
    );
    await page.waitForFunction(() => document.querySelectorAll(".terminal-path-hint > div").length >= 4);
    const shown = await cell(page, 6, 3);
    await page.mouse.move(shown.x, shown.y);
    await page.mouse.click(shown.x, shown.y);
    const menu = page.locator('.path-actions-menu[role="menu"]');
    await menu.waitFor();
    expect(await menu.getAttribute("aria-label")).toBe("Link actions");
    expect(await menu.locator(".path-actions-path").textContent()).toBe("https://docs.example/guide");
    await expect
      .poll(() =>
        page.$$eval(".terminal-path-mark > div", (els) =>
          els.filter((e) => (e as HTMLElement).style.display !== "none").map((e) => e.textContent),
        ),
      )
      .toEqual(["first part", "/w/tmp/run.sh"]);
    await page.screenshot({ path: join(shots, "hyperlink-menu.png") });
    expect(await calls(page, "reveal_path")).toEqual([]);
    await page.context().close();
  });
});
