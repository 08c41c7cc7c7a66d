import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, sharedBrowser, shots } from "./harness";
import { state } from "./fixtures";

const openPage = sharedBrowser();

const SHELLS = [
  { id: "bash", name: "Bash" },
  { id: "zsh", name: "Zsh" },
  { id: "l1", name: "Logs", launcher: { command: "journalctl -f", shellId: "zsh" } },
];

/** The page with a held answer for save_launcher and delete_launcher: `__release(error?)` answers it. */
async function open() {
  const st = state([{ id: "s1", projectId: "p1" }], "p1", { shells: SHELLS, defaultShellId: "l1" });
  const opened = await openPage(`(() => {
      const fake = window.__fake;
      fake.session("s1", 80, 24);
      fake.state = ${JSON.stringify(st)};
      const held = () => new Promise((resolve, reject) => {
        window.__release = (error) => (error === undefined ? resolve(null) : reject(error));
      });
      fake.handlers.save_launcher = held;
      fake.handlers.delete_launcher = held;
    })();`);
  await opened.page.waitForSelector(".terminal-pane");
  return opened;
}

const release = (page: Page, error?: string) =>
  page.evaluate((e) => (window as unknown as { __release(e?: string): void }).__release(e), error);

async function openMenu(page: Page) {
  await page.getByRole("button", { name: "Choose a terminal to open" }).first().click();
  await page.locator(".shell-menu").waitFor();
}

describe("the launcher dialog", () => {
  it("a new launcher: checked before sending, held open while saving, closed when saved", async () => {
    const { page, errors } = await open();
    await openMenu(page);
    await page.getByRole("menuitem", { name: "New launcher" }).click();
    const dialog = page.getByRole("dialog", { name: "New launcher" });
    await dialog.waitFor();
    expect(await page.locator(".shell-menu").count()).toBe(0);
    await dialog.getByText("Runs a command in the shell you pick.").waitFor();
    // The default is a launcher: its shell is the one offered.
    expect(await dialog.getByLabel("Shell").inputValue()).toBe("zsh");
    expect(await dialog.getByLabel("Name").evaluate((el) => el === document.activeElement)).toBe(true);
    // Examples of a Linux launcher: a shell inside another distribution.
    expect(await dialog.getByLabel("Name").getAttribute("placeholder")).toBe("Ubuntu");
    expect(await dialog.getByLabel("Command").getAttribute("placeholder")).toBe("distrobox enter ubuntu");

    await dialog.getByRole("button", { name: "Add launcher" }).click();
    await dialog.getByRole("alert").filter({ hasText: "Give the launcher a name." }).waitFor();
    await dialog.getByLabel("Name").fill("  Top ");
    await dialog.getByLabel("Command").fill("htop\nrm -rf ~");
    await dialog.getByRole("button", { name: "Add launcher" }).click();
    await dialog.getByRole("alert").filter({ hasText: "Put the command on one line." }).waitFor();
    expect(await calls(page, "save_launcher")).toEqual([]);

    await dialog.getByLabel("Command").fill(" htop -d 5 ");
    await dialog.getByLabel("Shell").selectOption("bash");
    await dialog.getByRole("button", { name: "Add launcher" }).click();
    await dialog.getByRole("button", { name: "Saving…" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Close" }).isDisabled()).toBe(true);
    // Neither Escape nor a press outside drops a save in flight.
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);
    await page.screenshot({ path: join(shots, "dialog-launcher-saving.png") });
    await release(page);
    await dialog.waitFor({ state: "detached" });
    expect((await calls(page, "save_launcher")).map((c) => c.args)).toEqual([
      { launcher: { name: "Top", command: "htop -d 5", shellId: "bash" } },
    ]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("editing a launcher: its values, a failed delete keeps the dialog, then it goes", async () => {
    const { page } = await open();
    await openMenu(page);
    await page.getByRole("button", { name: "Edit Logs" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit launcher" });
    await dialog.waitFor();
    expect(await dialog.getByLabel("Name").inputValue()).toBe("Logs");
    expect(await dialog.getByLabel("Command").inputValue()).toBe("journalctl -f");
    expect(await dialog.getByLabel("Shell").inputValue()).toBe("zsh");
    await page.screenshot({ path: join(shots, "dialog-launcher-edit.png") });

    await dialog.getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("button", { name: "Deleting…" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Save launcher" }).isDisabled()).toBe(true);
    await release(page, "");
    await dialog.getByRole("alert").filter({ hasText: "Could not save the launcher." }).waitFor();

    await dialog.getByLabel("Name").fill("Journal");
    await dialog.getByRole("button", { name: "Save launcher" }).click();
    await release(page, "That launcher no longer exists.");
    await dialog.getByRole("alert").filter({ hasText: "That launcher no longer exists." }).waitFor();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await release(page);
    await dialog.waitFor({ state: "detached" });
    expect((await calls(page, "delete_launcher")).map((c) => c.args)).toEqual([
      { launcherId: "l1" },
      { launcherId: "l1" },
    ]);
    expect((await calls(page, "save_launcher")).map((c) => c.args)).toEqual([
      { launcher: { id: "l1", name: "Journal", command: "journalctl -f", shellId: "zsh" } },
    ]);
    await page.context().close();
  });

  it("Control+Shift+digit: nothing while the dialog is open; a digit without an entry reaches the terminal", async () => {
    const { page } = await open();
    await openMenu(page);
    await page.getByRole("menuitem", { name: "New launcher" }).click();
    await page.getByRole("dialog", { name: "New launcher" }).waitFor();
    await page.keyboard.press("Control+Shift+Digit1");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "New launcher" }).waitFor({ state: "detached" });
    expect(await calls(page, "create_session")).toEqual([]);

    await page.locator(".terminal-pane").click();
    await page.keyboard.press("Control+Shift+Digit4");
    await expect.poll(() => calls(page, "write_session").then((c) => c.length)).toBe(1);
    expect(await calls(page, "create_session")).toEqual([]);
    await page.keyboard.press("Control+Shift+Digit3");
    await expect.poll(() => calls(page, "create_session").then((c) => c.length)).toBe(1);
    expect((await calls(page, "create_session"))[0].args).toMatchObject({ projectId: "p1", shellId: "l1" });
    await page.context().close();
  });
});
