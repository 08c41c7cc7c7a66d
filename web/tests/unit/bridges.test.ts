import { describe, expect, it } from "vitest";
import {
  addBridge,
  autoDisableText,
  BridgingDrafts,
  bridgeTitle,
  bridgeWarning,
  countUnsettled,
  deviceHasFailedBridge,
  duplicateBridgeIds,
  normalizeBridging,
  patchBridge,
  reloadToast,
  removeBridge,
  shownState,
  sideText,
  sortDevices,
  stateText,
  validPort,
  withEnabledFlag,
  type DevicePortBridging,
  type PortBridge,
} from "../../src/bridges/model";

const a: PortBridge = { id: "a", port: 5173, server: "host" };
const b: PortBridge = { id: "b", port: 8080, server: "client", label: "api", enabled: false };

describe("port-bridge records", () => {
  it.each([
    ["none", null, { enabled: false, bridges: [], autoDisableMinutes: 5 }],
    ["not a list", { bridges: "x", autoDisableMinutes: 10 }, { enabled: false, bridges: [], autoDisableMinutes: 10 }],
    [
      "15 minutes reads as 5",
      { bridges: [a], autoDisableMinutes: 15 },
      { enabled: true, bridges: [a], autoDisableMinutes: 5 },
    ],
    [
      "never",
      { bridges: [b], autoDisableMinutes: 0, keepAlive: true },
      { enabled: false, bridges: [b], autoDisableMinutes: 0, keepAlive: true },
    ],
    [
      "keepAlive false is left out",
      { bridges: [], autoDisableMinutes: 60, keepAlive: false },
      { enabled: false, bridges: [], autoDisableMinutes: 60 },
    ],
  ])("normalises %s", (_n, stored, want) => expect(normalizeBridging(stored)).toEqual(want));

  it.each([
    [1, true],
    [65535, true],
    [0, false],
    [65536, false],
    [80.5, false],
    ["80", false],
  ])("port %s valid: %s", (port, want) => expect(validPort(port)).toBe(want));

  it("adds only a valid free port, with a fresh id and a cleaned label", () => {
    expect(addBridge([a], 5173, "host")).toEqual([a]);
    expect(addBridge([a], 0, "host")).toEqual([a]);
    const added = addBridge([a], 3000, "client", "  " + "x".repeat(50) + " ");
    expect(added[1]).toMatchObject({ port: 3000, server: "client", label: "x".repeat(40) });
    expect(added[1].id).toMatch(/^[0-9a-f-]{36}$/);
    expect(addBridge([], 3000, "host", "   ")[0].label).toBeUndefined();
  });

  it("a port change to a used port keeps the old port; labels are cleaned or removed", () => {
    expect(patchBridge([a, b], "a", { port: 8080 })[0].port).toBe(5173);
    expect(patchBridge([a, b], "a", { port: 9000 })[0].port).toBe(9000);
    expect(patchBridge([a, b], "b", { label: "  " })[1]).not.toHaveProperty("label");
    expect(patchBridge([a, b], "b", { enabled: true, server: "host" })[1]).toMatchObject({
      enabled: true,
      server: "host",
    });
    expect(removeBridge([a, b], "a")).toEqual([b]);
  });

  it("marks later bridges on an earlier bridge's port", () => {
    expect([...duplicateBridgeIds([a, b, { ...a, id: "c" }])]).toEqual(["c"]);
  });

  it("turning the last enabled bridge off saves enabled false", () => {
    const record: DevicePortBridging = { enabled: true, bridges: [a], autoDisableMinutes: 5 };
    expect(withEnabledFlag({ ...record, bridges: patchBridge(record.bridges, "a", { enabled: false }) }).enabled).toBe(
      false,
    );
  });
});

describe("port-bridge texts", () => {
  it.each([
    [0, "Never"],
    [5, "After 5 minutes of inactivity"],
    [60, "After 1 hour of inactivity"],
  ])("auto-disable %i", (m, want) => expect(autoDisableText(m)).toBe(want));

  it("sides, titles and states", () => {
    expect(sideText("host")).toBe("Served by this PC");
    expect(sideText("client")).toBe("Served by the device");
    expect(bridgeTitle(a)).toBe("5173");
    expect(bridgeTitle(b)).toBe("api");
    expect(["active", "pending", "conflict", "failed", "disabled", "offline"].map(stateText)).toEqual([
      "Bridged",
      "Waiting",
      "Port taken",
      "Not bridged",
      "Off",
      "Offline",
    ]);
  });

  it.each([
    ["off wins over the status", b, { bridgeId: "b", state: "failed" }, "disabled", null],
    ["no status is pending", a, null, "pending", null],
    [
      "conflict, default text",
      a,
      { bridgeId: "a", state: "conflict" },
      "conflict",
      "Port 5173 is already bridged by another device.",
    ],
    ["failed with detail", a, { bridgeId: "a", state: "failed", detail: "bind: denied" }, "failed", "bind: denied"],
    ["failed, default text", a, { bridgeId: "a", state: "failed" }, "failed", "Port 5173 could not be bridged."],
  ])("row: %s", (_n, bridge, status, state, warning) => {
    expect(shownState(bridge, status)).toBe(state);
    expect(bridgeWarning(bridge, status)).toBe(warning);
  });
});

describe("reload counting", () => {
  const devices = [
    { id: "d1", portBridging: { bridges: [a, { id: "c", port: 1, server: "host" }, b] } },
    { id: "d2", portBridging: { bridges: [{ id: "e", port: 2, server: "host", enabled: false }] } },
  ];
  it("counts enabled bridges of enabled devices", () => {
    const statuses = { d1: [{ bridgeId: "c", state: "conflict" }], d2: [{ bridgeId: "e", state: "failed" }] };
    expect(countUnsettled(devices, statuses)).toEqual({ pending: 1, failed: 1 });
    expect(deviceHasFailedBridge(devices[0], statuses)).toBe(true);
    expect(deviceHasFailedBridge(devices[1], statuses)).toBe(false);
  });

  it.each([
    [{ pending: 0, failed: 0 }, "Ports reloaded", false],
    [{ pending: 1, failed: 0 }, "1 port still waiting after reloading", true],
    [{ pending: 3, failed: 0 }, "3 ports still waiting after reloading", true],
    [{ pending: 0, failed: 1 }, "1 port could not be bridged", true],
    [{ pending: 1, failed: 1 }, "1 waiting, 1 could not be bridged, after reloading", true],
    [{ error: "host gone" }, "Could not reload ports: host gone", true],
    [{ error: null }, "Could not reload ports.", true],
  ])("toast %o", (result, text, unsettled) => expect(reloadToast(result)).toEqual({ text, unsettled }));

  it("orders connected devices first, then the most recently seen, then by name", () => {
    const order = sortDevices([
      { id: "1", name: "b", lastSeenAt: "2026-01-01T00:00:00Z" },
      { id: "2", name: "a", lastSeenAt: "2026-01-01T00:00:00Z" },
      { id: "3", name: "z", online: true },
      { id: "4", name: "c", lastSeenAt: "2026-06-01T00:00:00Z" },
    ]).map((d) => d.id);
    expect(order).toEqual(["3", "4", "2", "1"]);
  });
});

describe("quick edits", () => {
  it("two quick switches before the state echoes the first both reach the host", () => {
    const saved: DevicePortBridging[] = [];
    const drafts = new BridgingDrafts((_id, bridging) => saved.push(bridging));
    const stored = { enabled: true, bridges: [a, { ...b, enabled: true }], autoDisableMinutes: 5 };
    drafts.edit("d1", stored, (r) => ({ ...r, bridges: patchBridge(r.bridges, "a", { enabled: false }) }));
    // The state has not changed yet: the second edit builds on the first.
    drafts.edit("d1", stored, (r) => ({ ...r, bridges: patchBridge(r.bridges, "b", { enabled: false }) }));
    expect(saved[1].bridges.map((x) => x.enabled)).toEqual([false, false]);
    expect(saved[1].enabled).toBe(false);
  });

  it("the working copy is dropped once the state echoes it, and kept while it differs", () => {
    const drafts = new BridgingDrafts(() => undefined);
    const stored = { enabled: true, bridges: [a], autoDisableMinutes: 5 };
    const next = drafts.edit("d1", stored, (r) => ({ ...r, autoDisableMinutes: 30 }));
    drafts.stateArrived([{ id: "d1", portBridging: stored }]);
    expect(drafts.current("d1", stored).autoDisableMinutes).toBe(30);
    drafts.stateArrived([{ id: "d1", portBridging: next }]);
    const later = { ...next, autoDisableMinutes: 10 };
    expect(drafts.current("d1", later).autoDisableMinutes).toBe(10);
  });
});
