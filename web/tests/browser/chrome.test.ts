// The window around the terminals in Chromium, against the stand-in host:
// tabs made, closed, moved and split, the overflow badges, the new-terminal
// menu's Control+Shift peek, zoom and preferences, notices, the host gate,
// the narrow layout and a file drop.

import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, sharedBrowser, shots, waitAttached } from "./harness";

const here = fileURLToPath(new URL(".", import.meta.url));
const openPage = sharedBrowser();

const PREFS = {
  theme: "dark",
  zoom: 100,
  tabShortcuts: true,
  sidebarAutoCollapse: false,
  split: { groups: [], allowEdgeDrop: true },
  migrated: true,
};

interface Tab {
  id: string;
  projectId?: string;
  title?: string;
}

function windowState(tabs: Tab[], extra: Record<string, unknown> = {}) {
  const sessions = tabs.map((t) => ({ projectId: "p1", title: t.id, status: "running", cwd: "/home/dev/src", ...t }));
  return {
    projects: [
      { id: "p1", name: "web", path: "/home/dev/web", persistent: true },
      { id: "p2", name: "api", path: "/home/dev/api", persistent: false },
    ],
    sessions,
    currentProjectId: "p1",
    currentProjectOrigin: "user",
    terminalTheme: {},
    shells: [
      { id: "bash", name: "Bash" },
      { id: "zsh", name: "Zsh" },
      { id: "htop", name: "htop", launcher: { command: "htop", shellId: "bash" } },
    ],
    defaultShellId: "bash",
    desktopPrefs: PREFS,
    remoteAccess: { status: "online", relays: "public" },
    devices: [],
    host: { name: "devbox" },
    firewall: { port: 47831 },
    ...extra,
  };
}

async function open(
  tabs: Tab[],
  opts: {
    extra?: Record<string, unknown>;
    body?: string;
    size?: { width: number; height: number };
    before?: (p: Page) => Promise<void>;
  } = {},
) {
  const sessions = tabs.map((t) => `fake.session(${JSON.stringify(t.id)}, 80, 24);`).join("");
  const setup = `(() => { const fake = window.__fake; ${sessions}
    fake.state = ${JSON.stringify(windowState(tabs, opts.extra))}; ${opts.body ?? ""} })();`;
  const opened = await openPage(setup, opts.size ?? { width: 1100, height: 640 }, async (page) => {
    await page.addInitScript({ path: join(here, "window-host.js") });
    await opts.before?.(page);
  });
  return opened;
}

/** A clock that moves only when the test says so. */
async function paused(page: Page) {
  await page.clock.install({ time: 1_000_000 });
  await page.clock.pauseAt(1_001_000);
}

const fakeEval = <T>(page: Page, body: string) => page.evaluate<T>(`(() => { const fake = window.__fake; ${body} })()`);
const tabTitles = (page: Page) => page.$$eval(".tab-strip .tab .tab-title", (els) => els.map((e) => e.textContent));
const shot = (page: Page, name: string) => page.screenshot({ path: join(shots, `chrome-${name}.png`) });

describe("tabs", () => {
  it("a new tab from Control+Shift+T becomes active; closing a busy tab asks, naming its programs", async () => {
    const { page, errors } = await open([{ id: "s1" }, { id: "s2" }], {
      body: `fake.programs.s2 = ["vim", "make", "vim"];`,
    });
    await waitAttached(page, "s1");
    await page.keyboard.press("Control+Shift+T");
    await page.waitForSelector('.tab[aria-selected="true"][data-session-id="new-1"]');
    expect(await tabTitles(page)).toEqual(["s1", "s2", "shell 1"]);
    await shot(page, "tabs");

    // Closing s2 asks; Cancel keeps it.
    await page.click('[aria-label="Close s2"]');
    await page.waitForSelector(".close-confirm");
    expect(await page.textContent(".close-confirm h2")).toBe("Terminate running processes in this tab?");
    expect(await page.textContent(".close-confirm p")).toBe(
      "Closing this tab will terminate the running processes: vim, make.",
    );
    await shot(page, "close-confirm");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".close-confirm", { state: "detached" });
    expect(await calls(page, "close_session")).toEqual([]);

    // Terminate closes it; s1 (idle, no programs) closes without a question.
    await page.click('[aria-label="Close s2"]');
    await page.click(".close-confirm .is-danger");
    await page.waitForFunction(() => document.querySelectorAll(".tab-strip .tab").length === 2);
    await page.click('[aria-label="Close s1"]');
    await page.waitForFunction(() => document.querySelectorAll(".tab-strip .tab").length === 1);
    expect((await calls(page, "close_session")).map((c) => c.args.sessionId)).toEqual(["s2", "s1"]);
    expect(errors).toEqual([]);
  });

  it("closing the active tab goes to the most recently active one, not the neighbour", async () => {
    const { page } = await open([{ id: "a" }, { id: "b" }, { id: "c" }]);
    await waitAttached(page, "c");
    await page.click('.tab[data-session-id="a"]');
    await page.click('.tab[data-session-id="b"]');
    await page.keyboard.press("Control+Shift+W");
    await page.waitForSelector('.tab[aria-selected="true"][data-session-id="a"]');
  });

  it("a drag of a few pixels is a click; a longer one reorders and tells the host", async () => {
    const { page } = await open([{ id: "a" }, { id: "b" }, { id: "c" }]);
    await waitAttached(page, "c");
    const box = (await page.locator('.tab[data-session-id="a"]').boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + 15);
    await page.mouse.down();
    await page.mouse.move(box.x + 43, box.y + 15);
    await page.mouse.up();
    await page.waitForSelector('.tab[aria-selected="true"][data-session-id="a"]');
    expect(await calls(page, "reorder_sessions")).toEqual([]);

    await page.mouse.move(box.x + 40, box.y + 15);
    await page.mouse.down();
    for (let x = 40; x <= 420; x += 20) await page.mouse.move(box.x + x, box.y + 15);
    await page.mouse.up();
    await expect.poll(() => tabTitles(page)).toEqual(["b", "c", "a"]);
    expect((await calls(page, "reorder_sessions")).map((c) => c.args.sessionIds)).toEqual([["b", "c", "a"]]);
  });

  it("a second tab drag before the host echoes the first builds on the first, whatever states come between", async () => {
    const { page } = await open([{ id: "a" }, { id: "b" }, { id: "c" }], {
      body: "fake.sessionOrderHold = new Promise((r) => (fake.takeOrders = r));",
    });
    await waitAttached(page, "c");
    const drag = async (id: string, dx: number) => {
      const box = (await page.locator(`.tab[data-session-id="${id}"]`).boundingBox())!;
      await page.mouse.move(box.x + 20, box.y + 15);
      await page.mouse.down();
      for (let x = 20; x <= dx; x += 20) await page.mouse.move(box.x + x, box.y + 15);
      await page.mouse.up();
    };
    await drag("a", 420);
    await expect.poll(() => tabTitles(page)).toEqual(["b", "c", "a"]);
    // The host tells of a title before it takes the reorder: its state still has the old order.
    await fakeEval(
      page,
      `fake.state = { ...fake.state, sessions: fake.state.sessions.map((s) => (s.id === "c" ? { ...s, title: "c2" } : s)) };
       fake.broadcast();`,
    );
    await page.waitForSelector('.tab[data-session-id="c"] .tab-title:text-is("c2")');
    expect(await tabTitles(page)).toEqual(["b", "c2", "a"]);
    await drag("b", 420);
    await expect.poll(() => tabTitles(page)).toEqual(["c2", "a", "b"]);
    expect((await calls(page, "reorder_sessions")).map((c) => c.args.sessionIds)).toEqual([
      ["b", "c", "a"],
      ["c", "a", "b"],
    ]);
    // The host takes both; its echo settles the order.
    await fakeEval(page, "fake.takeOrders();");
    await expect
      .poll(() => fakeEval<string[]>(page, "return fake.state.sessions.map((s) => s.id);"))
      .toEqual(["c", "a", "b"]);
    expect(await tabTitles(page)).toEqual(["c2", "a", "b"]);
  });

  it("a tab dropped on the terminal's right quarter makes a split pair instead of a reorder", async () => {
    const { page } = await open([{ id: "a" }, { id: "b" }]);
    await waitAttached(page, "b");
    const tab = (await page.locator('.tab[data-session-id="a"]').boundingBox())!;
    const stack = (await page.locator(".terminal-stack").boundingBox())!;
    await page.mouse.move(tab.x + 40, tab.y + 15);
    await page.mouse.down();
    await page.mouse.move(tab.x + 60, tab.y + 40, { steps: 4 });
    await page.mouse.move(stack.x + stack.width - 40, stack.y + stack.height / 2, { steps: 8 });
    await page.waitForSelector(".split-drop-zone.is-right.is-target");
    expect(await page.textContent(".split-drop-label")).toBe("Drop to split right");
    await shot(page, "drop-to-split");
    await page.mouse.up();
    await page.waitForSelector(".split-divider");
    await waitAttached(page, "a");
    expect(await page.getAttribute(".split-divider", "aria-valuenow")).toBe("50");
    // The dragged tab is active and second; the pair stands together in the order.
    expect(await page.getAttribute('.tab[aria-selected="true"]', "data-session-id")).toBe("a");
    expect((await calls(page, "reorder_sessions")).at(-1)?.args.sessionIds).toEqual(["b", "a"]);
    const visible = await page.$$eval(".pane-slot.is-visible", (els) => els.length);
    expect(visible).toBe(2);
    // Keys on the divider: Home, then Shift+ArrowRight.
    await page.focus(".split-divider");
    await page.keyboard.press("Home");
    expect(await page.getAttribute(".split-divider", "aria-valuenow")).toBe("18");
    await page.keyboard.press("Shift+ArrowRight");
    expect(await page.getAttribute(".split-divider", "aria-valuenow")).toBe("28");
    await shot(page, "split");
    // One split preference reaches the host once the divider rests.
    await page.waitForFunction(() =>
      (
        window as unknown as {
          __fake: { calls: { cmd: string; args: { prefs: { split?: { groups: { ratio: number }[] } } } }[] };
        }
      ).__fake.calls.some(
        (c) => c.cmd === "set_desktop_prefs" && Math.abs((c.args.prefs.split?.groups[0]?.ratio ?? 0) - 0.28) < 1e-9,
      ),
    );
  });

  it("tabs out of view are counted in the badges, a failed one named", async () => {
    const tabs = Array.from({ length: 16 }, (_, i) => ({ id: `t${i}` }));
    const { page } = await open(tabs, {
      extra: { selectedSessionId: "t0" },
      body: `fake.state.sessions[14].status = "exited"; fake.state.sessions[14].exitCode = 2;`,
    });
    await waitAttached(page, "t0");
    await page.waitForSelector(".tab-overflow.is-right");
    const label = await page.getAttribute(".tab-overflow.is-right", "aria-label");
    const count = Number(/^(\d+) more tabs to the right, including a failed one$/.exec(label ?? "")?.[1]);
    expect(count).toBeGreaterThan(5);
    expect(await page.textContent(".tab-overflow.is-right")).toBe(`${count}›`);
    await shot(page, "overflow");
  });
});

describe("split menus and full screen", () => {
  it("the tab menu pairs with the current tab; the manage menu stacks, and separates the pair", async () => {
    const { page } = await open([{ id: "a" }, { id: "b" }], { extra: { selectedSessionId: "a" } });
    await waitAttached(page, "a");
    await page.click('.tab[data-session-id="b"]', { button: "right" });
    await page.waitForSelector(".tab-menu");
    expect(await page.$$eval(".tab-menu [role=menuitem]", (els) => els.map((e) => e.textContent))).toEqual([
      "New split view with current tab",
      "Add tab to new split view",
      "Rename tab…",
      "Close tab",
    ]);
    await page.click("text=New split view with current tab");
    await page.waitForSelector(".split-divider.is-side-by-side");
    // The split button now manages the pair.
    await page.click(".split-button");
    await page.waitForSelector(".split-menu");
    expect(await page.textContent(".split-menu .chrome-menu-heading span")).toBe("Side by side · 50 / 50");
    expect(await page.$$eval(".split-menu [role=menuitem]", (els) => els.map((e) => e.textContent))).toEqual([
      "Stacked layout",
      "Reverse positions",
      "Replace active pane",
      "Separate split view",
      "Close left pane · a",
      "Close right pane · b",
    ]);
    await page.click("text=Stacked layout");
    await page.waitForSelector('.split-divider.is-stacked[aria-orientation="horizontal"]');
    await shot(page, "stacked");
    // Replacing with no other free tab: the picker says so.
    await page.click(".split-button");
    await page.click("text=Replace active pane");
    await page.waitForSelector("text=No other unsplit terminal tabs");
    await page.keyboard.press("Escape");
    await page.click(".split-button");
    await page.click("text=Separate split view");
    await page.waitForSelector(".split-divider", { state: "detached" });
    expect(await page.$$eval(".pane-slot.is-visible", (els) => els.length)).toBe(1);
  });

  it("F11 enters full screen with its hint and the chrome hidden; F11 again leaves it", async () => {
    const { page } = await open([{ id: "a" }]);
    await waitAttached(page, "a");
    await page.keyboard.press("F11");
    await page.waitForSelector(".app-shell.is-fullscreen");
    expect(await page.textContent(".fullscreen-hint")).toBe("Press F11 to exit full screen");
    expect(await page.isVisible(".title-bar")).toBe(false);
    await shot(page, "fullscreen");
    await page.keyboard.press("F11");
    await page.waitForSelector(".app-shell:not(.is-fullscreen)");
    expect((await calls(page, "window_set_fullscreen")).map((c) => c.args.fullscreen)).toEqual([true, false]);
  });
});

describe("tab preview and resume", () => {
  it("hovering a tab that is not on screen shows its card with its last rows", async () => {
    const { page } = await open([{ id: "a", title: "build" }, { id: "b" }], {
      body: `fake.history("a", "make all\\r\\ncompiling\\r\\ndone\\r\\n$ ");`,
      extra: { selectedSessionId: "b" },
    });
    await waitAttached(page, "b");
    await waitAttached(page, "a");
    await page.hover('.tab[data-session-id="a"]');
    await page.waitForSelector(".tab-preview");
    expect(await page.textContent(".tab-preview-title")).toBe("build");
    expect(await page.textContent(".tab-preview-status")).toBe("Idle");
    expect(await page.textContent(".tab-preview-screen")).toContain("compiling");
    await shot(page, "preview");
    // The tab on screen shows no card.
    await page.hover('.tab[data-session-id="b"]');
    await page.waitForSelector(".tab-preview", { state: "detached" });
  });

  it("the resume screen lifts by the cap when the front never gets ready", async () => {
    const { page } = await open([{ id: "a" }], {
      before: paused,
      extra: { resume: { sessionIds: ["a"] } },
      body: `fake.attachHold = new Promise(() => {});`,
    });
    await page.waitForSelector(".resume-screen");
    expect(await page.textContent(".resume-text")).toBe("Resuming sessions 0/1");
    await page.clock.runFor(29000);
    expect(await page.$(".resume-screen")).not.toBeNull();
    await page.clock.runFor(1200);
    await page.waitForSelector(".resume-screen", { state: "detached" });
    const lines = (await calls(page, "log_debug")).map((c) => String(c.args.message));
    expect(lines.some((l) => /^\[resume\] screen lifted after \d+ms \(cap\)$/.test(l))).toBe(true);
  });
});

describe("the new-terminal menu", () => {
  it("Control+Shift tapped opens it and it stays; held past 250 ms it shows only while held", async () => {
    const { page } = await open([], { before: paused });
    await page.waitForSelector(".empty-stack");
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.clock.runFor(100);
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await page.waitForSelector(".shell-menu");
    expect(await page.$$eval(".shell-menu .shell-row .keycap", (els) => els.map((e) => e.textContent))).toEqual([
      "1",
      "2",
      "3",
    ]);
    expect(await page.textContent(".shell-menu .chrome-menu-section")).toBe("Custom launchers");
    await shot(page, "shell-menu");
    // Tapping again closes it.
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    await page.waitForSelector(".shell-menu", { state: "detached" });

    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.clock.runFor(300);
    await page.waitForSelector(".shell-menu");
    await page.keyboard.up("Shift");
    await page.waitForSelector(".shell-menu", { state: "detached" });
    await page.keyboard.up("Control");

    // Dragging digit 1 onto the third entry swaps the two, and the choice is kept.
    await page.keyboard.press("Control+Shift");
    await page.waitForSelector(".shell-menu");
    await page.evaluate(() => {
      const w = window as unknown as { __keycapMotion: unknown[] };
      w.__keycapMotion = [];
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (this: Element, frames, options) {
        if (this.classList.contains("keycap")) w.__keycapMotion.push({ digit: this.textContent, options });
        return animate.call(this, frames, options);
      };
    });
    const first = (await page.locator('.shell-row[data-profile-id="bash"] .keycap').boundingBox())!;
    const third = (await page.locator('.shell-row[data-profile-id="htop"] .keycap').boundingBox())!;
    await page.mouse.move(first.x + 8, first.y + 8);
    await page.mouse.down();
    await page.mouse.move(first.x + 8, third.y + 8, { steps: 6 });
    await page.mouse.up();
    await expect
      .poll(() => page.$$eval(".shell-menu .shell-row .keycap", (els) => els.map((e) => e.textContent)))
      .toEqual(["3", "2", "1"]);
    // Let go on the last slot (the drag stops there), the digit fades in instead of sliding.
    expect(await page.evaluate(() => (window as unknown as { __keycapMotion: unknown[] }).__keycapMotion)).toEqual([
      { digit: "1", options: { duration: 180 } },
    ]);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("quorvane.shellShortcuts")))!)).toEqual({
      bash: 3,
      zsh: 2,
      htop: 1,
    });
    expect(await calls(page, "create_session")).toEqual([]);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".shell-menu", { state: "detached" });

    // Control+Shift+2 opens the second shell in the shown project.
    await page.keyboard.press("Control+Shift+Digit2");
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "create_session",
      ),
    );
    expect((await calls(page, "create_session"))[0].args).toMatchObject({ projectId: "p1", shellId: "zsh" });
  });
});

describe("preferences", () => {
  it("three quick zoom-ins send one preferences save with 150, and the toast reads 150%", async () => {
    // The clock stands still between the presses, however slowly a loaded
    // machine delivers them: the presses are "quick" by construction.
    const { page } = await open([], { before: paused });
    await page.waitForSelector(".empty-stack");
    for (let i = 0; i < 3; i++) await page.keyboard.press("Control+Equal");
    await page.clock.runFor(600);
    const saves = () => calls(page, "set_desktop_prefs").then((c) => c.map((x) => x.args.prefs));
    await expect.poll(saves).toEqual([{ zoom: 150 }]);
    expect(await page.textContent(".app-zoom-toast")).toBe("150%");
    expect((await calls(page, "window_set_zoom")).at(-1)?.args.factor).toBe(1.5);
  });

  it("a host that has not taken the page's preferences is offered them again after 1, 2, 4 … 30 s", async () => {
    const { page } = await open([], {
      before: paused,
      body: `fake.state.desktopPrefs = { theme: "light", migrated: false }; fake.migrateFailures = 6;
             localStorage.setItem("quorvane.desktop.theme.v1", "dark");`,
    });
    await page.waitForSelector(".empty-stack");
    const attempts = () => calls(page, "migrate_desktop_prefs").then((c) => c.length);
    await expect.poll(attempts).toBe(1);
    // Each wait, to the millisecond: a moment short of it offers nothing, the
    // moment itself offers again. The sixth failure waits 30 s, not 32.
    for (const [n, wait] of [
      [2, 1000],
      [3, 2000],
      [4, 4000],
      [5, 8000],
      [6, 16000],
      [7, 30000],
    ]) {
      await page.clock.runFor(wait - 1);
      expect(await attempts()).toBe(n - 1);
      await page.clock.runFor(1);
      await expect.poll(attempts).toBe(n);
    }
    // The seventh attempt took; the host's copy now is the page's and no more offers follow.
    expect((await calls(page, "migrate_desktop_prefs"))[6].args.prefs).toMatchObject({ theme: "dark", zoom: 100 });
    await page.clock.runFor(60000);
    expect(await attempts()).toBe(7);
    expect(await page.getAttribute("html", "data-theme")).toBe("dark");
  });
});

describe("notices", () => {
  it("five finished runs in a focused window show as four banners, newest first", async () => {
    const { page } = await open([{ id: "a" }]);
    await waitAttached(page, "a");
    await page.bringToFront();
    await page.evaluate(() => window.focus());
    for (let i = 1; i <= 5; i++)
      await fakeEval(
        page,
        `fake.emit("desktop-completion", { noticeId: "n${i}", sessionId: "s${i}", projectId: "p1", title: "make ${i}",
        startedAt: "2026-01-01T00:00:00Z", finishedAt: "2026-01-01T00:01:01Z" });`,
      );
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll(".completion-notice-slot")]
          .map((e) => e.getAttribute("data-notice-id"))
          .join() === "n5,n4,n3,n2",
    );
    expect(
      await page.$$eval(".completion-notice-slot", (els) => els.map((e) => e.getAttribute("data-notice-id"))),
    ).toEqual(["n5", "n4", "n3", "n2"]);
    expect(await page.textContent('[data-notice-id="n5"] .completion-notice-text')).toBe("webmake 5 finished1m 1s");
    await shot(page, "notices");
    expect(await calls(page, "notify_completion")).toEqual([]);
  });
});

describe("notices elsewhere", () => {
  it("with the window in the background a finished run becomes a system notification; switched off, nothing", async () => {
    const { page } = await open([{ id: "a", title: "vim" }]);
    await waitAttached(page, "a");
    await page.evaluate(() => Object.defineProperty(document, "hasFocus", { value: () => false }));
    const finish = (id: string, extra = "") =>
      fakeEval(
        page,
        `fake.emit("desktop-completion", { noticeId: "${id}", sessionId: "a", projectId: "p1", title: "make"${extra} });`,
      );
    await finish("n1");
    await expect.poll(() => calls(page, "notify_completion").then((c) => c.length)).toBe(1);
    expect((await calls(page, "notify_completion"))[0].args).toEqual({
      noticeId: "n1",
      sessionId: "a",
      projectId: "p1",
      title: "web - vim",
      body: "make finished",
    });
    // A program's own notice needs forwarding switched on; completions need the switch.
    await finish("n2", `, body: "needs you"`);
    await fakeEval(page, `fake.state = { ...fake.state, completionNoticeEnabled: false }; fake.broadcast();`);
    await finish("n3");
    await page.waitForTimeout(200);
    expect((await calls(page, "notify_completion")).length).toBe(1);
    expect(await page.$(".completion-notice")).toBeNull();
  });
});

describe("the host gate", () => {
  it("shows the out-of-date host before any state, and stays busy after Start until connected", async () => {
    const { page } = await open([], {
      body: `fake.state = null; fake.connection = { state: "hostOlder", dontAsk: false };`,
    });
    await page.waitForSelector(".host-gate");
    expect(await page.textContent(".host-gate h2")).toBe("Quorvane host is out of date");
    expect(await page.textContent(".host-gate .is-primary")).toBe("Refresh");
    await shot(page, "gate-older");
    await fakeEval(
      page,
      `fake.connection = { state: "missing", dontAsk: false }; fake.emit("host-connection", fake.connection);`,
    );
    await page.waitForFunction(
      () => document.querySelector(".host-gate h2")?.textContent === "Quorvane host is not running",
    );
    expect(await page.textContent(".host-gate p")).toBe(
      "The host runs your terminals and connects your devices. Start it to use the app.",
    );
    await page.check(".host-gate input[type=checkbox]");
    await page.click(".host-gate .is-primary");
    expect((await calls(page, "start_host"))[0].args).toEqual({ dontAsk: true });
    await page.waitForSelector('[aria-label="Starting the host"]');
    await fakeEval(page, `fake.emit("host-connection", { state: "connected", dontAsk: true });`);
    // Still on the waiting screen: the gate stays until the first state.
    expect(await page.$(".host-gate")).not.toBeNull();
    await fakeEval(page, `fake.state = ${JSON.stringify(windowState([]))}; fake.broadcast();`);
    await page.waitForSelector(".host-gate", { state: "detached" });
  });

  it("a refused start shows its text and lets the user try again", async () => {
    const { page } = await open([], {
      body: `fake.state = null; fake.connection = { state: "missing", dontAsk: false };
             fake.handlers.start_host = async () => { throw "Could not start the host: permission denied"; };`,
    });
    await page.click(".host-gate .is-primary");
    await page.waitForSelector(".host-gate .dialog-error");
    expect(await page.textContent(".host-gate .dialog-error")).toBe("Could not start the host: permission denied");
    expect(await page.isEnabled(".host-gate .is-primary")).toBe(true);
  });
});

describe("layout", () => {
  it("at 900 px the sidebar floats closed; widening reopens it only when nothing was pressed between", async () => {
    const { page } = await open([], { size: { width: 1100, height: 600 } });
    await page.waitForSelector(".app-shell.is-sidebar-open");
    await shot(page, "wide");
    await page.setViewportSize({ width: 900, height: 600 });
    await page.waitForSelector(".app-shell.is-narrow.is-sidebar-closed");
    await shot(page, "narrow");
    await page.setViewportSize({ width: 1100, height: 600 });
    await page.waitForSelector(".app-shell.is-sidebar-open:not(.is-narrow)");
    await page.setViewportSize({ width: 900, height: 600 });
    await page.waitForSelector(".app-shell.is-sidebar-closed");
    await page.mouse.click(600, 300);
    await page.setViewportSize({ width: 1100, height: 600 });
    await page.waitForSelector(".app-shell:not(.is-narrow)");
    expect(await page.$(".app-shell.is-sidebar-closed")).not.toBeNull();
  });

  it("a second project drag before the host echoes the first builds on the first", async () => {
    const { page } = await open([], {
      extra: {
        projects: ["a", "b", "c"].map((id) => ({ id, name: id, path: "/p/" + id, persistent: true })),
        currentProjectId: "a",
      },
      body: `fake.reorderEchoDelay = 1500;`,
    });
    const drag = async (id: string, dy: number) => {
      const row = (await page.locator(`.project-row[data-project-id="${id}"]`).boundingBox())!;
      await page.hover(`.project-row[data-project-id="${id}"]`);
      const handle = (await page.locator(`.project-row[data-project-id="${id}"] .drag-handle`).boundingBox())!;
      await page.mouse.move(handle.x + 4, handle.y + 4);
      await page.mouse.down();
      await page.mouse.move(handle.x + 4, handle.y + 4 + dy, { steps: 6 });
      await page.mouse.up();
      return row;
    };
    const order = () =>
      page.$$eval(".project-row:not(.is-leaving)", (els) => els.map((e) => e.getAttribute("data-project-id")));
    await page.waitForSelector('.project-row[data-project-id="c"]');
    const row = await drag("a", 200);
    expect(await order()).toEqual(["b", "c", "a"]);
    await drag("b", row.height * 1.1);
    expect(await order()).toEqual(["c", "b", "a"]);
    expect((await calls(page, "reorder_projects")).map((c) => c.args.projectIds)).toEqual([
      ["b", "c", "a"],
      ["c", "b", "a"],
    ]);
  });
});

describe("file drop", () => {
  it("dropped paths are pasted, quoted, into the pane under the pointer", async () => {
    const { page } = await open([{ id: "a" }]);
    await waitAttached(page, "a");
    const box = (await page.locator(".terminal-stack").boundingBox())!;
    await page.evaluate(
      ([x, y]) => {
        const dt = new DataTransfer();
        window.dispatchEvent(new DragEvent("dragover", { clientX: x, clientY: y, dataTransfer: dt, bubbles: true }));
      },
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    await page.waitForSelector(".terminal-pane.is-file-drop-target");
    await fakeEval(page, `fake.emit("file-drop", { paths: ["/tmp/my file.txt", "/tmp/😀\\nx"] });`);
    await page.waitForFunction(() => !document.querySelector(".is-file-drop-target"));
    const writes = (await calls(page, "write_session")).filter((c) => c.args.paste === true);
    expect(writes.map((c) => c.args.data)).toEqual(["/tmp/my\\ file.txt /tmp/\\😀$'\\x0a'x "]);
    expect(writes[0].args.sessionId).toBe("a");
  });
});
