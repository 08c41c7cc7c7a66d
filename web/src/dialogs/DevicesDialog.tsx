// The paired devices: this computer's key, the account key, each device with
// its state, and revoking.

import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState } from "../bridge/types";
import { Sheet } from "./Sheet";

interface Device {
  id: string;
  name?: string;
  platform?: string;
  online?: boolean;
  accountBound?: boolean;
  lastSeenAt?: string;
  keyFingerprint?: string;
  via?: string;
}

interface HostInfo {
  keyFingerprint?: string;
  accountCaFingerprint?: string;
  accountCaRefused?: boolean;
}

function when(text: string | undefined): string {
  const t = Date.parse(text ?? "");
  return Number.isFinite(t) ? new Date(t).toLocaleString() : "never";
}

export function DevicesDialog(props: {
  bridge: QuorvaneBridge;
  state: DesktopState;
  onPair: () => void;
  onClose: () => void;
}) {
  const { bridge, state } = props;
  const devices = (Array.isArray(state.devices) ? state.devices : []) as Device[];
  const host = (state.host ?? {}) as HostInfo;
  const quiet = (p: Promise<unknown>) => void p.catch(() => undefined);
  return (
    <Sheet label="Connected devices" className="devices-modal" onClose={props.onClose}>
      <div className="modal-kicker"> Devices</div>
      <h2>Connected devices</h2>
      <p>Mobile devices paired with this computer stay authorized until you revoke them.</p>
      {host.keyFingerprint && (
        <div className="key-block">
          <div>
            This computer's key <code>{host.keyFingerprint}</code>
          </div>
          <div className="note">
            Each paired device checks this key before it connects. It matches <code>ssh-keyscan</code> on port 47831.
          </div>
        </div>
      )}
      {host.accountCaFingerprint ? (
        <div className="key-block">
          <div>
            Account key (synced) <code>{host.accountCaFingerprint}</code>
          </div>
          <div className="note">Phones signed in to your account can connect without the QR.</div>
          <button
            type="button"
            className="danger-button"
            title="Stop trusting the account key"
            onClick={() => quiet(bridge.clearAccountCa())}
          >
            Stop trusting
          </button>
        </div>
      ) : host.accountCaRefused ? (
        <div className="key-block">
          <div>Account key: not trusted</div>
          <div className="note">
            Phones signed in to your account need this computer's QR. Pairing a phone by QR trusts the account key again
            too.
          </div>
          <button type="button" onClick={() => quiet(bridge.trustAccountCa())}>
            Trust again
          </button>
        </div>
      ) : null}
      {devices.length === 0 ? (
        <p className="empty">No mobile devices have been paired.</p>
      ) : (
        <ul className="device-list">
          {devices.map((d) => (
            <li key={d.id} className="device-row">
              <div className="device-name">
                {d.name}
                <span
                  className={`status-dot${d.online ? " is-online" : ""}`}
                  title={d.online ? "Connected now" : "Not connected"}
                />
              </div>
              <div className="device-meta">
                {`${d.platform ?? ""} · ${d.accountBound ? "Account bound" : "No account"} · Last connected ${when(d.lastSeenAt)}`}
              </div>
              {d.via === "certificate" && (
                <div className="device-meta">Joined with the account key, without the QR</div>
              )}
              {d.keyFingerprint && (
                <code className="device-key" title="The key this device connects with">
                  {d.keyFingerprint}
                </code>
              )}
              <button
                type="button"
                className="icon-button revoke"
                title="Revoke device"
                aria-label="Revoke device"
                onClick={() => quiet(bridge.revokeDevice(d.id))}
              >
                ⊘
              </button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" className="wide-button" onClick={props.onPair}>
        Pair new device
      </button>
    </Sheet>
  );
}
