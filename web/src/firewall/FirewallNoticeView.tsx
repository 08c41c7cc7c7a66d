// A firewall notice with its fix, shown in the pairing dialog's QR frame and
// in the sidebar's warning panel.

import { useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import { errorText } from "../dialogs/Sheet";
import type { FirewallNotice } from "./firewall";

export function FirewallNoticeView({ bridge, notice }: { bridge: QuorvaneBridge; notice: FirewallNotice }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const allow = async () => {
    setBusy(true);
    setError(null);
    try {
      await bridge.allowThroughFirewall();
    } catch (e) {
      setError(errorText(e) || "Could not change the firewall.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="firewall-notice" role="alert">
      <b>{notice.title}</b>
      <p>{notice.description}</p>
      {error && <div className="form-error">{error}</div>}
      {notice.fixable && (
        <button type="button" disabled={busy} onClick={() => void allow()}>
          {busy ? "Waiting for your password…" : "Allow through firewall"}
        </button>
      )}
    </div>
  );
}
