import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, sharedBrowser, shots } from "./harness";
import { state } from "./fixtures";

const openPage = sharedBrowser();

async function open() {
  const st = state([{ id: "s1", projectId: "p1" }], "p1", {
    shells: [
      { id: "bash", name: "Bash" },
      { id: "zsh", name: "Zsh" },
    ],
    defaultShellId: "bash",
    desktopPrefs: { migrated: true, theme: "system", zoom: 100, tabShortcuts: true, sidebarAutoCollapse: false },
    completionNoticeEnabled: true,
    completionNoticeThresholdMs: 45000,
    remoteAccess: {
      status: "online",
      relays: "public",
      homeRelay: "https://euw1-1.relay.example./",
      endpointId: "abc",
    },
  });
  const opened = await openPage(`(() => {
      const fake = window.__fake;
      fake.session("s1", 80, 24);
      fake.state = ${JSON.stringify(st)};
      fake.handlers.service_status = async () => ({ available: true, enabled: false, needsApproval: true });
      fake.handlers.shell_integration_status = async () => ({ available: true, enabled: false });
      fake.handlers.update_status = async () => ({ state: "current", currentVersion: "0.4.4", currentNotes: "- a\\ncontinued\\n* b" });
    })();`);
  await opened.page.waitForSelector(".terminal-pane");
  await opened.page.evaluate(() =>
    (window as unknown as { __quorvaneDialogs: { openDialog(n: string): void } }).__quorvaneDialogs.openDialog(
      "settings",
    ),
  );
  await opened.page.locator(".settings-modal").waitFor();
  return opened;
}

const section = (page: Page, name: string) => page.getByRole("tab", { name }).click();

/** Clicks every switch of the shown section that is enabled. */
async function flipAll(page: Page) {
  const switches = page.locator('.settings-modal input[role="switch"]:not([disabled])');
  await page.waitForTimeout(100);
  for (let i = 0; i < (await switches.count()); i++) await switches.nth(i).click();
}

describe("settings dialog", () => {
  it("every toggle sends its command once, with the new value", async () => {
    const { page, errors } = await open();
    await page.getByText("Allow Quorvane in your desktop's startup applications settings.").waitFor();
    await page.screenshot({ path: join(shots, "dialog-settings-general.png") });
    await flipAll(page);
    await section(page, "Appearance");
    await flipAll(page);
    await page.getByRole("button", { name: "Dark", exact: true }).click();
    await section(page, "Workspace");
    await flipAll(page);
    // The split preference is sent a moment after its last change.
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string; args: { prefs: object } }[] } }).__fake.calls.some(
        (c) => c.cmd === "set_desktop_prefs" && "split" in c.args.prefs,
      ),
    );
    await section(page, "Notifications");
    await page.getByText("A notification shows for a session whose process ran for at least 30 seconds.").waitFor();
    await flipAll(page);
    await section(page, "About");
    await page.getByText("Up to date.").waitFor();
    await page.getByRole("heading", { name: "Updates" }).waitFor();
    await flipAll(page);
    await page.screenshot({ path: join(shots, "dialog-settings-about.png") });

    const sent = (await calls(page)).filter(
      (c) => (c.cmd.startsWith("set_") || c.cmd.endsWith("_set")) && c.cmd !== "set_active_session",
    );
    const byCmd = new Map<string, unknown[]>();
    for (const c of sent) byCmd.set(c.cmd, [...(byCmd.get(c.cmd) ?? []), c.args]);
    // The window's preferences go out on timers of their own: compare them as a set.
    byCmd.get("set_desktop_prefs")?.sort((a, b) => (JSON.stringify(a) < JSON.stringify(b) ? -1 : 1));
    expect(Object.fromEntries(byCmd)).toEqual({
      set_terminal_path_links: [{ enabled: false }],
      set_confirm_close_running: [{ enabled: false }],
      set_keep_device_awake: [{ enabled: true }],
      set_keep_screen_on: [{ enabled: true }],
      service_set: [{ enabled: true }],
      shell_integration_set: [{ enabled: true }],
      set_terminal_theme: [expect.objectContaining({ highContrast: true })],
      set_open_projects_in_new_windows: [{ enabled: true }],
      set_follow_working_directory: [{ enabled: true }],
      set_desktop_prefs: [
        { prefs: { sidebarAutoCollapse: true } },
        { prefs: { split: { groups: [], allowEdgeDrop: false } } },
        { prefs: { tabShortcuts: false } },
        { prefs: { theme: "dark" } },
      ],
      set_completion_notice_enabled: [{ enabled: false }],
      set_forward_terminal_notices: [{ enabled: true }],
      set_sync_debug: [{ enabled: true }],
      set_crash_reports: [{ enabled: true }],
    });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("reopens on the last section; the relay form refuses http; the changelog gives its items", async () => {
    const { page } = await open();
    await section(page, "About");
    // A click on a section's tab keeps the keyboard in the dialog, away from the terminal behind it.
    await page.keyboard.type("z");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await calls(page, "write_session")).toEqual([]);
    await page.keyboard.press("Escape");
    await page.locator(".settings-modal").waitFor({ state: "detached" });
    await page.evaluate(() =>
      (window as unknown as { __quorvaneDialogs: { openDialog(n: string): void } }).__quorvaneDialogs.openDialog(
        "settings",
      ),
    );
    expect(await page.getByRole("tab", { name: "About" }).getAttribute("aria-selected")).toBe("true");
    await page.getByRole("tab", { name: "About" }).press("ArrowRight");
    expect(await page.getByRole("tab", { name: "General" }).getAttribute("aria-selected")).toBe("true");
    await page.getByRole("tab", { name: "General" }).press("End");
    await page.getByRole("button", { name: /Remote access/ }).click();
    await page.getByText("Home relay euw1-1.relay.example").waitFor();
    await page.getByLabel("Relay addresses").fill("https://relay.example\nhttp://plain.example");
    await page.getByText("Not an https address: http://plain.example").waitFor();
    expect(await page.getByRole("button", { name: "Save", exact: true }).isDisabled()).toBe(true);
    await page.getByLabel("Relay addresses").fill("https://relay.example");
    await page.getByLabel("Access token, if the relay asks for one").fill("  tok ");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "set_custom_relays",
      ),
    );
    expect((await calls(page, "set_custom_relays")).map((c) => c.args)).toEqual([
      { urls: ["https://relay.example"], token: "tok" },
    ]);
    await page.getByRole("button", { name: "What's new in 0.4.4" }).click();
    expect(await page.locator(".changelog li").allTextContents()).toEqual(["a continued", "b"]);
    await page.context().close();
  });
});
