// Shown over everything while the host asks the user to let mobile devices
// through the firewall.

import { useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import { errorText, Sheet } from "../dialogs/Sheet";

export function FirewallSetupDialog({ bridge }: { bridge: QuorvaneBridge }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const skip = () => void bridge.dismissFirewallPrompt().catch(() => undefined);
  const allow = async () => {
    setBusy(true);
    setError(null);
    try {
      await bridge.allowThroughFirewall();
      skip();
    } catch (e) {
      setError(errorText(e) || "Could not change the firewall.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Sheet label="Network access" className="firewall-modal" busy={busy} onClose={skip}>
      <div className="modal-kicker"> Setup · Network access</div>
      <h2>Let your mobile device reach this computer</h2>
      <p>
        Quorvane was denied in the firewall, so your mobile device cannot pair with this computer or connect to it on
        your network.
      </p>
      <ul className="pair-points">
        <li>Only an administrator can undo that: the system asks for your password once.</li>
        <li>Works on every network this computer joins.</li>
        <li>Only Quorvane is allowed. Other apps keep their own settings.</li>
      </ul>
      {error && (
        <div className="form-error" role="alert">
          {error}
        </div>
      )}
      <button type="button" className="wide-button" disabled={busy} onClick={() => void allow()}>
        {busy ? "Waiting for your password…" : "Allow network access"}
      </button>
      <button type="button" className="wide-button secondary" disabled={busy} onClick={skip}>
        Skip for now
      </button>
    </Sheet>
  );
}
