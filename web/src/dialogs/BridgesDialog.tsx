// Port bridges: every device's bridges with their live state ("bridges"), and
// one device's editor ("bridgeDevice").

import { useEffect, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState } from "../bridge/types";
import {
  addBridge,
  AUTO_DISABLE_CHOICES,
  autoDisableText,
  bridgeStatus,
  bridgeTitle,
  bridgeWarning,
  countUnsettled,
  duplicateBridgeIds,
  patchBridge,
  portFree,
  reloadToast,
  removeBridge,
  shownState,
  sideText,
  sortDevices,
  stateText,
  validPort,
  type BridgeDevice,
  type BridgeSide,
  type BridgingDrafts,
  type DevicePortBridging,
  type PortBridge,
  type Statuses,
} from "../bridges/model";
import { errorText, Sheet } from "./Sheet";

const MIN_RELOAD_MS = 500;
const TOAST_MS = 3200;

export interface BridgeDialogProps {
  bridge: QuorvaneBridge;
  state: DesktopState;
  drafts: BridgingDrafts;
  /** Reloads one device's bridges (or all) and answers the new state. */
  reload: (deviceId: string | null) => Promise<DesktopState>;
  onClose: () => void;
}

const devicesOf = (state: DesktopState) => (Array.isArray(state.devices) ? state.devices : []) as BridgeDevice[];
const statusesOf = (state: DesktopState) => (state.portBridgeStatuses ?? {}) as Statuses;
const ports = (n: number) => (n === 1 ? "port" : "ports");

function ReloadButton(props: {
  reload: () => Promise<DesktopState>;
  count: (s: DesktopState) => { pending: number; failed: number };
}) {
  const [running, setRunning] = useState(false);
  const [toast, setToast] = useState<{ text: string; unsettled: boolean; n: number } | null>(null);
  useEffect(() => {
    if (!toast) return;
    const t = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(t);
  }, [toast]);
  const run = async () => {
    setRunning(true);
    const started = performance.now();
    let result;
    try {
      result = reloadToast(props.count(await props.reload()));
    } catch (e) {
      result = reloadToast({ error: errorText(e) || null });
    }
    const left = MIN_RELOAD_MS - (performance.now() - started);
    if (left > 0) await new Promise((r) => setTimeout(r, left));
    setRunning(false);
    setToast((old) => ({ ...result, n: (old?.n ?? 0) + 1 }));
  };
  return (
    <>
      <button
        type="button"
        className="icon-button bridge-reload"
        title="Reload ports"
        aria-label="Reload ports"
        disabled={running}
        onClick={run}
      >
        {running ? <span className="loader" /> : "⟳"}
      </button>
      {toast && (
        <div key={toast.n} className={`bridge-toast${toast.unsettled ? " is-unsettled" : ""}`} role="status">
          {toast.text}
        </div>
      )}
    </>
  );
}

function Switch(props: { on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      className={`switch${props.on ? " is-on" : ""}`}
      title={props.on ? "Turn this port off" : "Turn this port on"}
      aria-label={props.on ? "Turn this port off" : "Turn this port on"}
      onClick={() => props.onChange(!props.on)}
    />
  );
}

function StateLabel({ bridge, deviceId, statuses }: { bridge: PortBridge; deviceId: string; statuses: Statuses }) {
  const status = bridgeStatus(statuses, deviceId, bridge.id);
  const state = shownState(bridge, status);
  const warning = bridgeWarning(bridge, status);
  return (
    <>
      <span className={`bridge-state is-${state}`}>{stateText(state)}</span>
      {warning && (
        <span className="bridge-warning" title={warning}>
          ⚠ {warning}
        </span>
      )}
    </>
  );
}

export function BridgesDialog(props: BridgeDialogProps & { onDevice: (deviceId: string) => void }) {
  const { state, drafts } = props;
  const statuses = statusesOf(state);
  const devices = sortDevices(devicesOf(state));
  return (
    <Sheet label="Port bridges" className="bridges-modal" onClose={props.onClose}>
      <ReloadButton reload={() => props.reload(null)} count={(s) => countUnsettled(devicesOf(s), statusesOf(s))} />
      <div className="modal-kicker">Port bridges</div>
      <h2>Port bridges</h2>
      <p>
        Reach a service on a paired device from this PC, or one on this PC from the device. Each bridge is set up when
        the device connects and torn down when it disconnects.
      </p>
      {devices.length === 0 && <p className="empty">No mobile devices have been paired.</p>}
      {devices.map((device) => {
        const record = drafts.current(device.id, device.portBridging);
        const n = record.bridges.length;
        return (
          <section key={device.id} className="bridge-card" data-device-id={device.id}>
            <div className="bridge-card-head">
              <span className="avatar">{(device.name ?? "?").slice(0, 1)}</span>
              <span className="device-name">{device.name}</span>
              <span
                className={`status-dot${device.online ? " is-online" : ""}`}
                title={device.online ? "Connected now" : "Not connected"}
              />
              <span className="note">{n === 0 ? "No ports configured" : `${n} ${ports(n)} configured`}</span>
            </div>
            {record.bridges.map((b) => (
              <div key={b.id} className="bridge-row" data-bridge-id={b.id}>
                <span className="bridge-title">{bridgeTitle(b)}</span>
                <span className="note">
                  {b.label ? `${b.port} · ` : ""}
                  {sideText(b.server)}
                </span>
                <StateLabel bridge={b} deviceId={device.id} statuses={statuses} />
                <Switch
                  on={b.enabled !== false}
                  onChange={(on) =>
                    drafts.edit(device.id, device.portBridging, (r) => ({
                      ...r,
                      bridges: patchBridge(r.bridges, b.id, { enabled: on }),
                    }))
                  }
                />
              </div>
            ))}
            <button type="button" onClick={() => props.onDevice(device.id)}>
              Configure ports
            </button>
          </section>
        );
      })}
    </Sheet>
  );
}

interface Draft {
  port: string;
  server: BridgeSide;
  label: string;
}

export function BridgeDeviceDialog(props: BridgeDialogProps & { deviceId: string; onBack: () => void }) {
  const { bridge, state, drafts, deviceId } = props;
  const device = devicesOf(state).find((d) => d.id === deviceId)!;
  const statuses = statusesOf(state);
  const record = drafts.current(deviceId, device.portBridging);
  const [draft, setDraft] = useState<Draft | null>(null);
  const draftRef = useRef<Draft | null>(null);
  draftRef.current = draft;
  const [, force] = useState(0);
  const edit = (change: (r: DevicePortBridging) => DevicePortBridging) => {
    drafts.edit(deviceId, device.portBridging, change);
    force((n) => n + 1);
  };
  const duplicates = duplicateBridgeIds(record.bridges);
  const deviceName = device.name ?? "the device";

  const commitDraft = () => {
    const d = draftRef.current;
    if (!d) return;
    const port = Number(d.port);
    if (!validPort(port) || !portFree(drafts.current(deviceId, device.portBridging).bridges, port)) return;
    edit((r) => ({ ...r, bridges: addBridge(r.bridges, port, d.server, d.label) }));
    setDraft(null);
  };
  const draftWarning = (() => {
    if (!draft || draft.port === "") return null;
    const port = Number(draft.port);
    if (!validPort(port)) return "Enter a port between 1 and 65535.";
    if (!portFree(record.bridges, port)) return `Port ${port} is already bridged for this device.`;
    return null;
  })();

  return (
    <Sheet label="Ports" className="bridges-modal bridge-device-modal" onClose={props.onClose}>
      <button
        type="button"
        className="icon-button back"
        title="Back to port bridges"
        aria-label="Back to port bridges"
        onClick={props.onBack}
      >
        ←
      </button>
      <ReloadButton
        reload={() => props.reload(deviceId)}
        count={(s) =>
          countUnsettled(
            devicesOf(s).filter((d) => d.id === deviceId),
            statusesOf(s),
          )
        }
      />
      <div className="modal-kicker">Ports</div>
      <h2>{device.name}</h2>
      <p>
        Pick the port and the side that already runs the service on it. The other side opens the same port on its own
        localhost. Each port has its own switch.
      </p>
      <label className="field">
        <span>Auto-disable</span>
        <select
          value={record.autoDisableMinutes}
          onChange={(e) => edit((r) => ({ ...r, autoDisableMinutes: Number(e.target.value) }))}
        >
          {AUTO_DISABLE_CHOICES.map((m) => (
            <option key={m} value={m}>
              {autoDisableText(m)}
            </option>
          ))}
        </select>
      </label>
      <p className="note">Keeps a persistent port bridge open. May increase battery drain.</p>
      <p className="note">
        A bridged port answers on this PC at 127.0.0.1, so any app on it can reach it while the port bridges are
        connected.
      </p>
      {record.bridges.length === 0 && !draft && <p className="empty">No ports yet. Add one below.</p>}
      {record.bridges.map((b) => {
        const status = bridgeStatus(statuses, deviceId, b.id);
        const address = `http://127.0.0.1:${b.port}/`;
        return (
          <div
            key={b.id}
            className={`bridge-edit-row${duplicates.has(b.id) ? " is-invalid" : ""}`}
            data-bridge-id={b.id}
          >
            <label>
              Port
              <input
                type="number"
                defaultValue={b.port}
                key={`port-${b.port}`}
                onBlur={(e) => {
                  const port = Number(e.target.value);
                  if (validPort(port) && port !== b.port)
                    edit((r) => ({ ...r, bridges: patchBridge(r.bridges, b.id, { port }) }));
                  else e.target.value = String(b.port);
                }}
                onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
              />
            </label>
            <label>
              Served by
              <select
                value={b.server}
                onChange={(e) =>
                  edit((r) => ({
                    ...r,
                    bridges: patchBridge(r.bridges, b.id, { server: e.target.value as BridgeSide }),
                  }))
                }
              >
                <option value="host">This PC</option>
                <option value="client">{deviceName}</option>
              </select>
            </label>
            <label>
              Label
              <input
                placeholder="optional"
                maxLength={40}
                defaultValue={b.label ?? ""}
                onBlur={(e) => {
                  if (e.target.value !== (b.label ?? ""))
                    edit((r) => ({ ...r, bridges: patchBridge(r.bridges, b.id, { label: e.target.value }) }));
                }}
                onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
              />
            </label>
            <button
              type="button"
              className="icon-button"
              title="Remove port"
              aria-label="Remove port"
              onClick={() => edit((r) => ({ ...r, bridges: removeBridge(r.bridges, b.id) }))}
            >
              −
            </button>
            <Switch
              on={b.enabled !== false}
              onChange={(on) => edit((r) => ({ ...r, bridges: patchBridge(r.bridges, b.id, { enabled: on }) }))}
            />
            <span className="note">{sideText(b.server)}</span>
            <StateLabel bridge={b} deviceId={deviceId} statuses={statuses} />
            <button
              type="button"
              className="icon-button"
              aria-label={`Open ${address} in the browser`}
              title={`Open ${address} in the browser`}
              disabled={shownState(b, status) !== "active"}
              onClick={() => void bridge.openExternalUrl(address).catch(() => undefined)}
            >
              ↗
            </button>
          </div>
        );
      })}
      {draft && (
        <div className="bridge-edit-row is-draft">
          <label>
            Port
            <input
              type="number"
              placeholder="5173"
              value={draft.port}
              onChange={(e) => setDraft({ ...draft, port: e.target.value })}
              onBlur={commitDraft}
            />
          </label>
          <label>
            Served by
            <select value={draft.server} onChange={(e) => setDraft({ ...draft, server: e.target.value as BridgeSide })}>
              <option value="host">This PC</option>
              <option value="client">{deviceName}</option>
            </select>
          </label>
          <label>
            Label
            <input
              placeholder="optional"
              maxLength={40}
              value={draft.label}
              onChange={(e) => setDraft({ ...draft, label: e.target.value })}
              onBlur={commitDraft}
            />
          </label>
          <button
            type="button"
            className="icon-button"
            title="Discard this row"
            aria-label="Discard this row"
            onClick={() => setDraft(null)}
          >
            ✕
          </button>
          {draftWarning && <div className="bridge-warning">{draftWarning}</div>}
        </div>
      )}
      <button
        type="button"
        className="wide-button"
        disabled={draft !== null}
        title={draft ? "Finish the port above first" : undefined}
        onClick={() => setDraft({ port: "", server: "host", label: "" })}
      >
        New port bridge
      </button>
    </Sheet>
  );
}
