import { execFileSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, sharedBrowser, shots } from "./harness";
import { state } from "./fixtures";
import { pairingLink } from "../../src/pairing/pairing-link";

const openPage = sharedBrowser();

const PAYLOAD = {
  version: 1,
  hostId: "123e4567-e89b-12d3-a456-426614174000",
  hostName: "Studio",
  endpoint: "ws://192.168.1.20:47831",
  pairingToken: "tok_9-Z",
  expiresAt: "2026-12-12T13:52:00Z",
  hostKey: "SHA256:Yq3+/x0=",
  overlay: { endpointId: "00ff10", relays: { mode: "custom", urls: ["https://a.example"], token: "s3cret" } },
};

const DEVICES = [
  {
    id: "d1",
    name: "Pixel",
    platform: "android",
    online: true,
    accountBound: true,
    lastSeenAt: "2026-12-14T10:00:00Z",
    keyFingerprint: "SHA256:abc",
    portBridging: {
      enabled: true,
      autoDisableMinutes: 15,
      bridges: [
        { id: "a", port: 5173, server: "host", label: "vite" },
        { id: "b", port: 8080, server: "client" },
      ],
    },
  },
  { id: "d2", name: "Tablet", platform: "ios", via: "certificate", lastSeenAt: "2026-12-01T10:00:00Z" },
];

async function open(extra = "", more: Record<string, unknown> = {}) {
  const st = state([{ id: "s1", projectId: "p1", title: "build" } as never], "p1", {
    ...more,
    devices: DEVICES,
    host: { keyFingerprint: "SHA256:hostkey", accountCaRefused: true },
    portBridgeStatuses: {
      d1: [
        { bridgeId: "a", state: "active" },
        { bridgeId: "b", state: "conflict" },
      ],
    },
  });
  const opened = await openPage(`(() => {
      const fake = window.__fake;
      fake.session("s1", 80, 24);
      fake.state = ${JSON.stringify(st)};
      fake.handlers.start_pairing = async () => (${JSON.stringify(PAYLOAD)});
      ${extra}
    })();`);
  await opened.page.waitForSelector(".terminal-pane");
  return opened;
}

const openDialog = (page: Page, name: string, target?: string) =>
  page.evaluate(
    ([n, t]) =>
      (
        window as unknown as { __quorvaneDialogs: { openDialog(n: string, t?: string): void } }
      ).__quorvaneDialogs.openDialog(n!, t ?? undefined),
    [name, target ?? null] as const,
  );

describe("dialogs", () => {
  it("the pairing QR decodes to the pairing link, a press copies it, and success shows Paired then closes", async () => {
    const { page, errors } = await open();
    await openDialog(page, "pair");
    const qr = page.locator('img[alt="Mobile pairing QR"]');
    await qr.waitFor();
    await page.waitForFunction(() => (document.querySelector("img.pair-qr") as HTMLImageElement).complete);
    await page.screenshot({ path: join(shots, "dialog-pairing.png") });
    const file = join(shots, "pairing-qr.png");
    await qr.screenshot({ path: file });
    const decoded = execFileSync("zbarimg", ["--quiet", "--raw", file]).toString().trim();
    expect(decoded).toBe(pairingLink(PAYLOAD));
    expect(decoded).toBe(
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/192.168.1.20/tok_9-Z/Yq3-_x0?o=AP8Q&m=c&u=https%3A%2F%2Fa.example&a=s3cret",
    );

    await page.getByRole("button", { name: "Copy setup data" }).click();
    await page.locator(".pair-toast").filter({ hasText: "Copied" }).waitFor();
    expect((await calls(page, "copy_text")).map((c) => c.args.text)).toEqual([decoded]);

    await page.evaluate(() =>
      (window as unknown as { __fake: { emit(n: string, p: unknown): void } }).__fake.emit("pairing-succeeded", {}),
    );
    await page.getByText("Paired", { exact: true }).waitFor();
    await page.locator(".pair-modal").waitFor({ state: "detached", timeout: 5000 });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("a copy that fails twice says so; a failed start shows its text", async () => {
    const { page } = await open(`fake.handlers.copy_text = async () => { throw "no clipboard"; };`);
    await openDialog(page, "pair");
    await page.getByRole("button", { name: "Copy setup data" }).click();
    await page.getByText("Couldn't copy. Try again.").waitFor();
    expect((await calls(page, "copy_text")).length).toBe(2);
    await page.evaluate(() => {
      const w = window as unknown as { __fake: { handlers: Record<string, unknown> } };
      w.__fake.handlers.start_pairing = async () => {
        throw "The pairing service is not running.";
      };
    });
    await page.keyboard.press("Escape");
    await openDialog(page, "pair");
    await page.getByText("The pairing service is not running.").waitFor();
    await page.context().close();
  });

  it("closing the pairing dialog ends its token, also when the token arrives after the close", async () => {
    const { page, errors } = await open();
    const ended = async () => (await calls(page, "end_pairing")).map((c) => c.args.token);
    // Shown, then closed from its close button: the token ends once.
    await openDialog(page, "pair");
    await page.locator('img[alt="Mobile pairing QR"]').waitFor();
    expect(await ended()).toEqual([]);
    await page.locator(".pair-modal .modal-close").click();
    await page.locator(".pair-modal").waitFor({ state: "detached" });
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some((c) => c.cmd === "end_pairing"),
    );
    expect(await ended()).toEqual([PAYLOAD.pairingToken]);

    // Closed with Escape while the host is still opening the window: the
    // token it then hands over ends at once and is never shown.
    await page.evaluate(() => {
      const w = window as unknown as {
        __fake: { handlers: Record<string, unknown> };
        __answerPairing?: (p: unknown) => void;
      };
      w.__fake.handlers.start_pairing = () => new Promise((resolve) => (w.__answerPairing = resolve));
    });
    await openDialog(page, "pair");
    await page.getByText("Preparing secure pairing…").waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".pair-modal").waitFor({ state: "detached" });
    await page.evaluate((p) => (window as unknown as { __answerPairing: (p: unknown) => void }).__answerPairing(p), {
      ...PAYLOAD,
      pairingToken: "late-token",
    });
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.filter(
          (c) => c.cmd === "end_pairing",
        ).length === 2,
    );
    expect(await ended()).toEqual([PAYLOAD.pairingToken, "late-token"]);
    expect(await page.locator(".pair-modal").count()).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("two quick switches in the bridge list both reach the host", async () => {
    const { page } = await open();
    await openDialog(page, "bridges");
    await page.locator(".bridges-modal").waitFor();
    expect(await page.locator('.bridge-row[data-bridge-id="b"] .bridge-state').textContent()).toBe("Port taken");
    await page.screenshot({ path: join(shots, "dialog-bridges.png") });
    await page.locator('.bridge-row[data-bridge-id="a"] [role="switch"]').click();
    await page.locator('.bridge-row[data-bridge-id="b"] [role="switch"]').click();
    const saves = (await calls(page, "set_device_port_bridging")).map(
      (c) => c.args.bridging as { enabled: boolean; bridges: { enabled?: boolean }[]; autoDisableMinutes: number },
    );
    expect(saves.length).toBe(2);
    expect(saves[1].bridges.map((x) => x.enabled)).toEqual([false, false]);
    expect(saves[1].enabled).toBe(false);
    expect(saves[1].autoDisableMinutes).toBe(5);

    await page.getByRole("button", { name: "Configure ports" }).first().click();
    await page.locator(".bridge-device-modal").waitFor();
    await page.getByRole("button", { name: "New port bridge" }).click();
    // The label first: leaving a field with a valid free port commits the row.
    await page.locator(".is-draft input[placeholder=optional]").fill("docs");
    const port = page.locator(".is-draft input[type=number]");
    await port.fill("8080");
    await page.getByText("Port 8080 is already bridged for this device.").waitFor();
    await port.fill("3000");
    await page.locator("h2").click();
    await page.locator(".bridge-edit-row:not(.is-draft)").nth(2).waitFor();
    const last = (await calls(page, "set_device_port_bridging")).at(-1)!.args.bridging as {
      bridges: { port: number; label?: string }[];
    };
    expect(last.bridges.map((x) => [x.port, x.label ?? null])).toEqual([
      [5173, "vite"],
      [8080, null],
      [3000, "docs"],
    ]);
    await page.screenshot({ path: join(shots, "dialog-bridge-device.png") });
    await page.context().close();
  });

  it("devices list, and a blank tab name refused by the host shows its words", async () => {
    const { page } = await open(
      `fake.handlers.rename_session = async (a) => { if (!a.title) throw "Tab name cannot be empty."; return null; };`,
    );
    await openDialog(page, "devices");
    await page.getByText("Joined with the account key, without the QR").waitFor();
    expect(await page.getByText("Account key: not trusted").count()).toBe(1);
    await page.screenshot({ path: join(shots, "dialog-devices.png") });
    // The revoke button sits beside a device's lines, never over their ends.
    const overlaps = await page.evaluate(() =>
      [...document.querySelectorAll(".device-row")].flatMap((row) => {
        const button = row.querySelector(".revoke")!.getBoundingClientRect();
        return [...row.querySelectorAll(".device-name, .device-meta, .device-key")]
          .filter((line) => {
            const r = line.getBoundingClientRect();
            return r.right > button.left && r.left < button.right && r.bottom > button.top && r.top < button.bottom;
          })
          .map((line) => line.textContent);
      }),
    );
    expect(overlaps).toEqual([]);
    await page.getByRole("button", { name: "Revoke device" }).first().click();
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "revoke_device",
      ),
    );

    await openDialog(page, "renameTab", "s1");
    const field = page.locator(".rename-modal input");
    await field.waitFor();
    expect(await field.inputValue()).toBe("build");
    await field.fill("   ");
    await page.getByRole("button", { name: "Save name" }).click();
    await page.getByRole("alert").filter({ hasText: "Tab name cannot be empty." }).waitFor();
    await page.screenshot({ path: join(shots, "dialog-rename.png") });
    await field.fill(" logs ");
    await page.getByRole("button", { name: "Save name" }).click();
    await page.locator(".rename-modal").waitFor({ state: "detached" });
    expect((await calls(page, "rename_session")).map((c) => c.args.title)).toEqual(["", "logs"]);

    // A project name left blank goes to the host as it is: the folder's name is used.
    await openDialog(page, "renameProject", "p1");
    const project = page.locator(".rename-modal input");
    expect(await project.inputValue()).toBe("p1");
    await project.fill("");
    await page.getByRole("button", { name: "Save name" }).click();
    await page.locator(".rename-modal").waitFor({ state: "detached" });
    expect((await calls(page, "rename_project")).map((c) => c.args)).toEqual([{ projectId: "p1", name: "" }]);
    await page.context().close();
  });

  it("keys while a rename is being saved neither close the dialog nor reach the terminal", async () => {
    const { page } = await open(
      `fake.handlers.rename_session = () => new Promise((resolve) => { window.__release = resolve; });`,
    );
    await openDialog(page, "renameTab", "s1");
    await page.locator(".rename-modal input").fill("logs");
    await page.getByRole("button", { name: "Save name" }).click();
    await page.getByRole("button", { name: "Renaming…" }).waitFor();
    // The pressed button is disabled now; the keyboard must not fall through to the terminal behind.
    await page.keyboard.press("Escape");
    await page.keyboard.type("q");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await calls(page, "write_session")).toEqual([]);
    expect(await page.locator(".rename-modal").count()).toBe(1);
    await page.evaluate(() => (window as unknown as { __release(v: null): void }).__release(null));
    await page.locator(".rename-modal").waitFor({ state: "detached" });
    await page.context().close();
  });

  it("a blocked firewall takes the QR code's place; blocking all offers no fix", async () => {
    const { page } = await open(`fake.handlers.allow_through_firewall = async () => { throw "Not permitted"; };`, {
      firewall: { reachable: false, state: "blocked" },
    });
    await openDialog(page, "pair");
    await page.getByText("Blocked by the firewall").waitFor();
    expect(await page.locator('img[alt="Mobile pairing QR"]').count()).toBe(0);
    await page.getByRole("button", { name: "Allow through firewall" }).click();
    await page.getByText("Not permitted").waitFor();
    await page.screenshot({ path: join(shots, "dialog-pairing-firewall.png") });
    await page.evaluate(() => {
      const f = (window as unknown as { __fake: { state: Record<string, unknown>; emit(n: string, p: unknown): void } })
        .__fake;
      f.state.firewall = { reachable: false, state: "blockAll" };
      f.emit("desktop-state", f.state);
    });
    await page.getByText("The firewall blocks all connections").waitFor();
    expect(await page.getByRole("button", { name: "Allow through firewall" }).count()).toBe(0);
    await page.context().close();
  });

  it("a project without tabs whose folder is gone offers to create it", async () => {
    const st = {
      projects: [{ id: "p2", name: "gone", path: "/home/u/gone", pathMissing: true }],
      sessions: [],
      currentProjectId: "p2",
      terminalTheme: {},
    };
    const { page } = await openPage(`(() => {
        const fake = window.__fake;
        fake.state = ${JSON.stringify(st)};
        fake.handlers.restore_project_folder = async () => { throw ""; };
      })();`);
    await page.getByText("This project's folder is gone").waitFor();
    await page.locator("code", { hasText: "/home/u/gone" }).waitFor();
    await page.getByRole("button", { name: "Create folder" }).click();
    await page.getByText("Could not create the folder.").waitFor();
    expect((await calls(page, "restore_project_folder")).map((c) => c.args)).toEqual([{ projectId: "p2" }]);
    await page.screenshot({ path: join(shots, "missing-folder.png") });
    await page.context().close();
  });
});
