// Pairing a mobile device: the host opens a pairing window, the page draws
// its link as a QR code, and a press on the code copies the link. Closing
// the dialog ends the window, so the QR no longer pairs.

import { useEffect, useRef, useState } from "react";
import QRCode from "qrcode";
import type { QuorvaneBridge } from "../bridge/bridge";
import { pairingLink, type PairingPayload } from "../pairing/pairing-link";
import { errorText, Sheet } from "./Sheet";
import { firewallNotice, type FirewallStatus } from "../firewall/firewall";
import { FirewallNoticeView } from "../firewall/FirewallNoticeView";

export const PAIRED_CLOSE_MS = 2400;
const COPY_RETRY_MS = 150;

export async function qrDataUrl(link: string): Promise<string> {
  const svg = await QRCode.toString(link, {
    type: "svg",
    width: 320,
    margin: 4,
    errorCorrectionLevel: "M",
    color: { dark: "#0a1015", light: "#ffffff" },
  });
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export function PairingDialog({
  bridge,
  firewall,
  onClose,
}: {
  bridge: QuorvaneBridge;
  firewall?: FirewallStatus | null;
  onClose: () => void;
}) {
  const notice = firewallNotice(firewall);
  const [qr, setQr] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [paired, setPaired] = useState(false);
  const [toast, setToast] = useState<{ text: string; x: number; y: number; failed: boolean } | null>(null);
  const frame = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    let token: string | null = null;
    // The token is good only while its QR is shown: a closed dialog ends it,
    // also when its pairing answers after the dialog closed.
    const end = (t: string) => void bridge.endPairing(t).catch(() => undefined);
    bridge.startPairing().then(
      async (payload) => {
        const p = payload as PairingPayload;
        if (!live) return end(p.pairingToken);
        token = p.pairingToken;
        const text = pairingLink(p);
        const image = await qrDataUrl(text);
        if (!live) return;
        setLink(text);
        setQr(image);
      },
      (e) => live && setError(errorText(e) || "Could not start pairing."),
    );
    const off = bridge.onPairingSucceeded(() => setPaired(true));
    return () => {
      live = false;
      off();
      if (token !== null) end(token);
    };
  }, [bridge]);

  useEffect(() => {
    if (!paired) return;
    const t = setTimeout(onClose, PAIRED_CLOSE_MS);
    return () => clearTimeout(t);
  }, [paired, onClose]);

  useEffect(() => {
    if (!toast) return;
    const t = setTimeout(() => setToast(null), toast.failed ? 2400 : 900);
    return () => clearTimeout(t);
  }, [toast]);

  const copy = async (e: React.MouseEvent) => {
    if (!link) return;
    const box = frame.current!.getBoundingClientRect();
    const fromKeys = e.detail === 0;
    const x = fromKeys ? box.width / 2 : e.clientX - box.left + 8;
    const y = fromKeys ? box.height / 2 : Math.max(0, e.clientY - box.top - 30);
    let ok = await bridge.copyText(link).then(
      () => true,
      () => false,
    );
    if (!ok) {
      await new Promise((r) => setTimeout(r, COPY_RETRY_MS));
      ok = await bridge.copyText(link).then(
        () => true,
        () => false,
      );
    }
    setToast({ text: ok ? "Copied" : "Couldn't copy. Try again.", x, y, failed: !ok });
  };

  let body;
  if (paired) {
    body = (
      <div className="pair-done">
        {qr && <img className="pair-qr is-used" src={qr} alt="" />}
        <div className="pair-done-mark">Paired</div>
      </div>
    );
  } else if (notice) {
    body = <FirewallNoticeView bridge={bridge} notice={notice} />;
  } else if (qr) {
    body = (
      <button
        type="button"
        className="pair-qr-button"
        title="Copy setup data"
        aria-label="Copy setup data"
        onClick={copy}
      >
        <img className="pair-qr" src={qr} alt="Mobile pairing QR" width={320} height={320} />
      </button>
    );
  } else if (error) {
    body = <div className="pair-error">{error}</div>;
  } else {
    body = <div className="pair-preparing">Preparing secure pairing…</div>;
  }

  return (
    <Sheet label="Pair a mobile device" className="pair-modal" onClose={onClose}>
      <div className="modal-kicker"> Connect your mobile device</div>
      <h2>Pair once, reconnect later.</h2>
      <ul className="pair-points">
        <li>Scan the QR code to authorize your mobile device.</li>
        <li>It stays paired across networks until you revoke access in Settings.</li>
        <li>
          Pair while your phone is on the same Wi-Fi as this computer. Away from it, a paired device connects through a
          relay.
        </li>
      </ul>
      <div className="pair-frame" ref={frame}>
        {body}
        {toast && (
          <div
            className={`pair-toast${toast.failed ? " is-failed" : ""}`}
            role="status"
            style={{ left: toast.x, top: toast.y }}
          >
            {toast.text}
          </div>
        )}
      </div>
    </Sheet>
  );
}
