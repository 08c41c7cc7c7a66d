// Port bridges as the page edits them: a device's record, its checks and
// texts, and the counting after a reload. The host keeps and applies them.

export type BridgeSide = "host" | "client";

export interface PortBridge {
  id: string;
  port: number;
  server: BridgeSide;
  label?: string;
  /** Absent counts as on. */
  enabled?: boolean;
}

export interface DevicePortBridging {
  enabled: boolean;
  bridges: PortBridge[];
  autoDisableMinutes: number;
  keepAlive?: true;
}

export interface PortBridgeStatus {
  bridgeId: string;
  state: string;
  detail?: string | null;
}

export type Statuses = Record<string, PortBridgeStatus[] | undefined>;

export interface BridgeDevice {
  id: string;
  name?: string;
  online?: boolean;
  lastSeenAt?: string | number | null;
  portBridging?: unknown;
}

export const AUTO_DISABLE_CHOICES = [5, 10, 30, 60, 0] as const;
const DEFAULT_AUTO_DISABLE = 5;
export const LABEL_MAX = 40;

const isOn = (b: PortBridge) => b.enabled !== false;

export function normalizeBridging(value: unknown): DevicePortBridging {
  if (!value || typeof value !== "object")
    return { enabled: false, bridges: [], autoDisableMinutes: DEFAULT_AUTO_DISABLE };
  const v = value as Record<string, unknown>;
  const bridges = Array.isArray(v.bridges) ? (v.bridges as PortBridge[]) : [];
  const minutes = (AUTO_DISABLE_CHOICES as readonly unknown[]).includes(v.autoDisableMinutes)
    ? (v.autoDisableMinutes as number)
    : DEFAULT_AUTO_DISABLE;
  const out: DevicePortBridging = { enabled: bridges.some(isOn), bridges, autoDisableMinutes: minutes };
  if (v.keepAlive === true) out.keepAlive = true;
  return out;
}

export const enabledBridges = (bridging: DevicePortBridging) => bridging.bridges.filter(isOn);

/** The record as saved: `enabled` follows its bridges. */
export function withEnabledFlag(bridging: DevicePortBridging): DevicePortBridging {
  return { ...bridging, enabled: bridging.bridges.some(isOn) };
}

export const validPort = (port: unknown): port is number =>
  typeof port === "number" && Number.isInteger(port) && port >= 1 && port <= 65535;

export const portFree = (bridges: PortBridge[], port: number, exceptId?: string) =>
  !bridges.some((b) => b.port === port && b.id !== exceptId);

/** Bridges whose port an earlier bridge already uses. */
export function duplicateBridgeIds(bridges: PortBridge[]): Set<string> {
  const seen = new Set<number>();
  const out = new Set<string>();
  for (const b of bridges) {
    if (seen.has(b.port)) out.add(b.id);
    seen.add(b.port);
  }
  return out;
}

export function cleanLabel(label: string | undefined | null): string | undefined {
  const text = Array.from((label ?? "").trim())
    .slice(0, LABEL_MAX)
    .join("");
  return text === "" ? undefined : text;
}

function randomId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `bridge-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export function addBridge(bridges: PortBridge[], port: number, server: BridgeSide, label?: string): PortBridge[] {
  if (!validPort(port) || !portFree(bridges, port)) return bridges;
  const bridge: PortBridge = { id: randomId(), port, server };
  const clean = cleanLabel(label);
  if (clean !== undefined) bridge.label = clean;
  return [...bridges, bridge];
}

export function patchBridge(
  bridges: PortBridge[],
  id: string,
  patch: { port?: number; server?: BridgeSide; label?: string | null; enabled?: boolean },
): PortBridge[] {
  return bridges.map((b) => {
    if (b.id !== id) return b;
    const next: PortBridge = { ...b };
    if (patch.port !== undefined && validPort(patch.port) && portFree(bridges, patch.port, id)) next.port = patch.port;
    if ("label" in patch) {
      const clean = cleanLabel(patch.label);
      if (clean === undefined) delete next.label;
      else next.label = clean;
    }
    if (patch.server !== undefined) next.server = patch.server;
    if (patch.enabled !== undefined) next.enabled = patch.enabled;
    return next;
  });
}

export const removeBridge = (bridges: PortBridge[], id: string) => bridges.filter((b) => b.id !== id);

export function bridgeStatus(statuses: Statuses | undefined, deviceId: string, bridgeId: string) {
  return statuses?.[deviceId]?.find((s) => s.bridgeId === bridgeId) ?? null;
}

/** What a bridge's row shows: "disabled" when off, else its status, "pending" without one. */
export function shownState(bridge: PortBridge, status: PortBridgeStatus | null): string {
  if (!isOn(bridge)) return "disabled";
  return status?.state ?? "pending";
}

const STATE_TEXT: Record<string, string> = {
  active: "Bridged",
  pending: "Waiting",
  conflict: "Port taken",
  failed: "Not bridged",
  disabled: "Off",
  offline: "Offline",
};
export const stateText = (state: string) => STATE_TEXT[state] ?? STATE_TEXT.pending;

export function autoDisableText(minutes: number): string {
  if (minutes === 0) return "Never";
  if (minutes === 60) return "After 1 hour of inactivity";
  return `After ${minutes} minutes of inactivity`;
}

export const sideText = (side: BridgeSide) => (side === "host" ? "Served by this PC" : "Served by the device");
export const bridgeTitle = (b: PortBridge) => b.label ?? String(b.port);

export function bridgeWarning(bridge: PortBridge, status: PortBridgeStatus | null): string | null {
  const state = shownState(bridge, status);
  if (state === "conflict") return status?.detail || `Port ${bridge.port} is already bridged by another device.`;
  if (state === "failed") return status?.detail || `Port ${bridge.port} could not be bridged.`;
  return null;
}

export function countUnsettled(devices: BridgeDevice[], statuses: Statuses | undefined) {
  let pending = 0;
  let failed = 0;
  for (const device of devices) {
    const bridging = normalizeBridging(device.portBridging);
    if (!bridging.enabled) continue;
    for (const bridge of enabledBridges(bridging)) {
      const state = bridgeStatus(statuses, device.id, bridge.id)?.state;
      if (state === "conflict" || state === "failed") failed++;
      else if (state !== "active" && state !== "disabled" && state !== "offline") pending++;
    }
  }
  return { pending, failed };
}

const ports = (n: number) => (n === 1 ? "port" : "ports");

export function reloadToast(result: { pending: number; failed: number } | { error: string | null }): {
  text: string;
  unsettled: boolean;
} {
  if ("error" in result) {
    return {
      text: result.error ? `Could not reload ports: ${result.error}` : "Could not reload ports.",
      unsettled: true,
    };
  }
  const { pending, failed } = result;
  if (pending === 0 && failed === 0) return { text: "Ports reloaded", unsettled: false };
  if (failed === 0) return { text: `${pending} ${ports(pending)} still waiting after reloading`, unsettled: true };
  if (pending === 0) return { text: `${failed} ${ports(failed)} could not be bridged`, unsettled: true };
  return { text: `${pending} waiting, ${failed} could not be bridged, after reloading`, unsettled: true };
}

const seenAt = (d: BridgeDevice) => {
  const t = typeof d.lastSeenAt === "number" ? d.lastSeenAt : Date.parse(d.lastSeenAt ?? "");
  return Number.isFinite(t) ? t : -Infinity;
};

export function sortDevices<T extends BridgeDevice>(devices: T[]): T[] {
  return [...devices].sort(
    (a, b) =>
      Number(!!b.online) - Number(!!a.online) || seenAt(b) - seenAt(a) || (a.name ?? "").localeCompare(b.name ?? ""),
  );
}

export function deviceHasFailedBridge(device: BridgeDevice, statuses: Statuses | undefined): boolean {
  return enabledBridges(normalizeBridging(device.portBridging)).some((b) => {
    const state = bridgeStatus(statuses, device.id, b.id)?.state;
    return state === "conflict" || state === "failed";
  });
}

/**
 * Per-device working copies of the records being edited. Saves are not
 * awaited, so each quick edit must build on the previous one rather than on
 * the last state the host sent; a copy is dropped once the state echoes it.
 */
export class BridgingDrafts {
  private readonly working_ = new Map<string, DevicePortBridging>();

  constructor(private readonly save: (deviceId: string, bridging: DevicePortBridging) => void) {}

  /** The record an edit builds on: the working copy, else the state's. */
  current(deviceId: string, fromState: unknown): DevicePortBridging {
    return this.working_.get(deviceId) ?? normalizeBridging(fromState);
  }

  /** Applies an edit on top of the current record and saves the whole record. */
  edit(
    deviceId: string,
    fromState: unknown,
    change: (b: DevicePortBridging) => DevicePortBridging,
  ): DevicePortBridging {
    const next = withEnabledFlag(change(this.current(deviceId, fromState)));
    this.working_.set(deviceId, next);
    this.save(deviceId, next);
    return next;
  }

  /** A new state arrived: copies it now matches are settled. */
  stateArrived(devices: BridgeDevice[]): void {
    for (const [id, working] of this.working_) {
      const device = devices.find((d) => d.id === id);
      if (!device) {
        this.working_.delete(id);
        continue;
      }
      if (sameBridging(normalizeBridging(device.portBridging), working)) this.working_.delete(id);
    }
  }

  /** A save failed: the state is the truth again. */
  forget(deviceId: string): void {
    this.working_.delete(deviceId);
  }
}

function sameBridging(a: DevicePortBridging, b: DevicePortBridging): boolean {
  const key = (x: DevicePortBridging) =>
    JSON.stringify({
      enabled: x.enabled,
      minutes: x.autoDisableMinutes,
      keepAlive: x.keepAlive === true,
      bridges: x.bridges.map((br) => [br.id, br.port, br.server, br.label ?? null, br.enabled !== false]),
    });
  return key(a) === key(b);
}
