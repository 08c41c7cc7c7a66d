// The window around the terminals: the title bar with its actions, the
// status bar, the waiting screen before the first state, and the host gate.

import { useEffect, useRef, useState, type ReactNode } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState, HostConnection, Project } from "../bridge/types";
import { saveToggle } from "./projects";

export type OpenDialog = (name: string, detail?: unknown) => void;

const INTERACTIVE = "button, select, input, textarea, a, [role=menuitem], [role=separator]";

/** A primary press on the bar (not on a control) moves the window; a double click maximises. */
export function dragHandlers(bridge: QuorvaneBridge) {
  return {
    onPointerDown: (e: React.PointerEvent) => {
      if (e.button !== 0 || (e.target as Element).closest(INTERACTIVE)) return;
      if (e.detail >= 2) return;
      bridge.windowStartDrag().catch(() => undefined);
    },
    onDoubleClick: (e: React.MouseEvent) => {
      if ((e.target as Element).closest(INTERACTIVE)) return;
      bridge.windowToggleMaximize().catch(() => undefined);
    },
  };
}

export const BrandMark = () => (
  <svg className="brand-mark" viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
    <rect x="1.5" y="3" width="17" height="14" rx="3.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
    <path d="M5.5 8l2.5 2-2.5 2M10 12.5h4" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
  </svg>
);

const REMOTE_LABELS: Record<string, string> = {
  starting: "Starting remote access",
  failed: "Remote access failed",
  unavailable: "Remote access unavailable",
  offline: "No internet",
  unpaired: "Pair a device",
};

export function remoteLabel(remote: { status?: string; relays?: string } | undefined): string {
  const status = remote?.status ?? "starting";
  if (status === "online")
    return `Remote access ready · ${remote?.relays === "custom" ? "Your relay" : "Public relays"}`;
  return REMOTE_LABELS[status] ?? REMOTE_LABELS.starting;
}

function bridgeTrouble(state: DesktopState): boolean {
  const statuses = (state.portBridgeStatuses ?? {}) as Record<string, { bridgeId: string; state: string }[]>;
  const devices = (state.devices ?? []) as {
    id: string;
    portBridging?: { bridges?: { id: string; enabled?: boolean }[] };
  }[];
  return devices.some((d) =>
    (d.portBridging?.bridges ?? []).some(
      (b) =>
        b.enabled !== false &&
        (statuses[d.id] ?? []).some((s) => s.bridgeId === b.id && (s.state === "conflict" || s.state === "failed")),
    ),
  );
}

export function TitleBar(props: {
  bridge: QuorvaneBridge;
  state: DesktopState;
  project: Project | undefined;
  onToggleSidebar: () => void;
  openDialog: OpenDialog;
}) {
  const { bridge, state, project, openDialog } = props;
  const remote = state.remoteAccess as { status?: string; relays?: string; error?: string } | undefined;
  const status = remote?.status ?? "starting";
  const devices = (state.devices ?? []) as unknown[];
  const openDevices = () => openDialog(devices.length === 0 ? "pair" : "devices");
  const trouble = bridgeTrouble(state);
  const save = project ? saveToggle(project.persistent === true) : null;
  return (
    <header className="title-bar" {...dragHandlers(bridge)}>
      <button type="button" className="icon-button" aria-label="Toggle project sidebar" onClick={props.onToggleSidebar}>
        ☰
      </button>
      <BrandMark />
      <div className="window-title" title={project ? String(project.name ?? "") : undefined}>
        <span className="window-title-name">{project ? String(project.name ?? "") : "Quorvane"}</span>
        {project && <span className="window-title-path">{String(project.path ?? "")}</span>}
      </div>
      <div className="title-actions">
        {status === "unpaired" ? (
          <button type="button" className="remote-indicator is-button" title="Connected devices" onClick={openDevices}>
            <span className="status-dot" data-status={status} />
            {remoteLabel(remote)}
          </button>
        ) : (
          <span className="remote-indicator" data-status={status}>
            <span className="status-dot" data-status={status} />
            {remoteLabel(remote)}
            {(status === "failed" || status === "unavailable") && (
              <span className="status-chip">
                {remote?.error || "Devices on this computer's network can still connect."}
                {status === "failed" && (
                  <button
                    type="button"
                    className="chip-button"
                    onClick={() => bridge.retryOverlay().catch(() => undefined)}
                  >
                    Retry
                  </button>
                )}
              </span>
            )}
          </span>
        )}
        {project && save && (
          <button
            type="button"
            className="pill-button"
            title={save.tooltip}
            onClick={() => bridge.setProjectPersistent(project.id, save.next).catch(() => undefined)}
          >
            {save.label}
          </button>
        )}
        <button
          type="button"
          className={`icon-button${trouble ? " has-warning" : ""}`}
          title={trouble ? "Port bridges - a port could not be bridged" : "Port bridges"}
          aria-label={trouble ? "Port bridges - a port could not be bridged" : "Port bridges"}
          onClick={() => openDialog("bridges")}
        >
          ⇄{trouble && <span className="warning-mark">!</span>}
        </button>
        <button
          type="button"
          className="icon-button"
          title="Connected devices"
          aria-label="Connected devices"
          onClick={openDevices}
        >
          ▣
        </button>
        <button
          type="button"
          className="icon-button"
          title="Settings"
          aria-label="Settings"
          onClick={() => openDialog("settings")}
        >
          ⚙
        </button>
      </div>
    </header>
  );
}

export function StatusBar({ state, onScreen }: { state: DesktopState; onScreen: ReadonlySet<string> }) {
  const devices = (
    (state.devices ?? []) as { id: string; name?: string; online?: boolean; viewingSessionIds?: string[] }[]
  ).filter((d) => d.online === true);
  return (
    <footer className="status-bar">
      <span className="status-devices">
        {devices.length === 0 ? (
          "No devices connected"
        ) : (
          <>
            {devices.map((d, i) => {
              const shares = (d.viewingSessionIds ?? []).some((id) => onScreen.has(id));
              const name = d.name ?? "Device";
              return (
                <span
                  key={d.id}
                  className="status-device"
                  title={shares ? `${name} has this terminal open` : `${name} is connected`}
                >
                  <span className={`status-dot${shares ? " is-shared" : ""}`} />
                  {name}
                  {i < devices.length - 1 ? ", " : ""}
                </span>
              );
            })}{" "}
            connected
          </>
        )}
      </span>
      <span className="status-encoding">UTF-8</span>
    </footer>
  );
}

export function WaitingScreen(props: { bridge: QuorvaneBridge; connection: HostConnection | null; gate: ReactNode }) {
  const [shaped, setShaped] = useState(false);
  useEffect(() => {
    if (props.connection && props.connection.state !== "connecting") setShaped(true);
  }, [props.connection]);
  if (!shaped) {
    return (
      <div className="waiting-screen splash" role="status">
        <BrandMark />
        <span>Starting Quorvane…</span>
      </div>
    );
  }
  const bar = (w: string) => <span className="placeholder-bar" style={{ width: w }} />;
  return (
    <div className="app-shell is-waiting">
      <div className="waiting-shape" aria-busy="true" aria-hidden="true">
        <header className="title-bar" {...dragHandlers(props.bridge)}>
          <button type="button" className="icon-button" aria-label="Toggle project sidebar">
            ☰
          </button>
          <BrandMark />
          <div className="window-title">
            <span className="window-title-name">Quorvane</span>
          </div>
          <div className="title-actions">
            <span className="placeholder-pill" />
            <span className="placeholder-dot" />
            <span className="placeholder-dot" />
          </div>
        </header>
        <div className="workspace">
          <aside className="sidebar">
            <div className="sidebar-heading">Projects</div>
            {["62%", "48%", "70%"].map((w) => (
              <div key={w} className="project-row is-placeholder">
                {bar(w)}
                {bar("34%")}
              </div>
            ))}
            <div className="sidebar-footer">
              <span className="placeholder-bar" style={{ width: 96 }} />
              <span className="placeholder-bar" style={{ width: 64 }} />
            </div>
          </aside>
          <main className="terminal-area">
            <div className="tab-bar">
              <div className="tab is-active is-placeholder">{bar("64%")}</div>
              <div className="tab is-placeholder">{bar("52%")}</div>
            </div>
            <div className="terminal-stack" />
          </main>
        </div>
      </div>
      {props.gate}
    </div>
  );
}

type GateKind = "start" | "refresh";

/** Whether the gate shows, and with which texts. */
export function gateView(
  connection: HostConnection | null,
  pending: GateKind | null,
  waiting: boolean,
): GateKind | null {
  const s = connection?.state;
  if (s === "missing") return pending ?? "start";
  if (s === "hostOlder") return pending ?? "refresh";
  if (pending && (waiting || s !== "connected")) return pending;
  return null;
}

export function useHostGate(bridge: QuorvaneBridge, connection: HostConnection | null, waiting: boolean) {
  const [pending, setPending] = useState<GateKind | null>(null);
  const [error, setError] = useState("");
  const [dontAsk, setDontAsk] = useState(false);
  const previous = useRef<string | undefined>(undefined);
  useEffect(() => {
    const s = connection?.state;
    if ((s === "missing" || s === "hostOlder") && previous.current !== s) setPending(null);
    previous.current = s;
  }, [connection]);
  useEffect(() => {
    if (connection) setDontAsk(connection.dontAsk === true);
  }, [connection?.dontAsk]); // eslint-disable-line react-hooks/exhaustive-deps
  const kind = gateView(connection, pending, waiting);
  if (!kind) return null;
  const start = () => {
    setPending(kind);
    setError("");
    bridge.startHost(dontAsk).catch((e: unknown) => {
      setPending(null);
      setError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
    });
  };
  const busy = pending !== null;
  return (
    <div className="dialog-backdrop host-gate-backdrop">
      <div className="dialog host-gate" role="dialog" aria-modal="true" aria-labelledby="host-gate-title">
        <div className="dialog-kicker">Host</div>
        <h2 id="host-gate-title">
          {kind === "start" ? "Quorvane host is not running" : "Quorvane host is out of date"}
        </h2>
        <p>
          {kind === "start"
            ? "The host runs your terminals and connects your devices. Start it to use the app."
            : "The host running your terminals is from an older version of the app. Refresh it to continue; your terminals keep running."}
        </p>
        <label className="checkbox">
          <input type="checkbox" checked={dontAsk} disabled={busy} onChange={(e) => setDontAsk(e.target.checked)} />{" "}
          Don't ask again
        </label>
        {error && <p className="dialog-error">{error}</p>}
        <button type="button" className="button is-primary is-wide" disabled={busy} onClick={start}>
          {busy ? (
            <span
              className="button-spinner"
              role="status"
              aria-label={kind === "start" ? "Starting the host" : "Refreshing the host"}
            />
          ) : kind === "start" ? (
            "Start host"
          ) : (
            "Refresh"
          )}
        </button>
      </div>
    </div>
  );
}
