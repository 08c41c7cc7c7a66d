// The pairing link a phone scans from the QR code. The host builds the same
// text from the same payload for its own QR code, byte for byte: the phone
// reads either.

export interface OverlayRelays {
  mode: string;
  urls?: string[];
  token?: string | null;
}

export interface PairingPayload {
  hostId: string;
  endpoint: string;
  localEndpoint?: string | null;
  pairingToken: string;
  hostKey: string;
  overlay?: { endpointId: string; relays?: OverlayRelays } | null;
  [key: string]: unknown;
}

const DEFAULT_PORT = "47831";
const B64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/** Bytes in the URL-safe Base64 alphabet, six bits a character, no padding. */
function base64Url(bytes: number[]): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    const chars = Math.ceil((Math.min(3, bytes.length - i) * 8) / 6);
    for (let c = 0; c < chars; c++) out += B64URL[(n >> (18 - 6 * c)) & 63];
  }
  return out;
}

/** Hex digits as bytes, two characters at a time; a pair that does not read is skipped, a last lone character ignored. */
export function hexToBase64Url(hex: string): string {
  const bytes: number[] = [];
  for (let i = 0; i + 1 < hex.length; i += 2) {
    const pair = hex.slice(i, i + 2);
    if (/^[0-9a-fA-F]{2}$|^\+[0-9a-fA-F]$/.test(pair)) bytes.push(parseInt(pair, 16));
  }
  return base64Url(bytes);
}

export function compactId(text: string): string {
  if (!/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(text)) return text;
  return hexToBase64Url(text.replace(/-/g, ""));
}

export function compactEndpoint(text: string): string {
  const m = /^ws:\/\/([^/:[\]]+):(\d+)$/.exec(text);
  if (!m) return text;
  return m[2] === DEFAULT_PORT ? m[1] : `${m[1]}:${m[2]}`;
}

export function compactHostKey(text: string): string {
  const body = text.startsWith("SHA256:") ? text.slice(7) : text;
  return body.replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
}

/** A lone surrogate cannot be percent-encoded; it becomes U+FFFD, as the host's UTF-8 would carry it. */
const wellFormed = (text: string) =>
  text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");

const segment = (text: string) => encodeURIComponent(wellFormed(text)).replace(/%3A/g, ":");

export function pairingLink(payload: PairingPayload): string {
  const parts = [
    compactId(payload.hostId ?? ""),
    compactEndpoint(payload.localEndpoint || payload.endpoint || ""),
    payload.pairingToken ?? "",
    compactHostKey(payload.hostKey ?? ""),
  ].map(segment);
  let link = `quorvane://pair/${parts.join("/")}`;
  const overlay = payload.overlay;
  if (overlay) {
    const query = new URLSearchParams();
    query.set("o", hexToBase64Url(overlay.endpointId ?? ""));
    const relays = overlay.relays;
    if (relays?.mode === "custom") {
      query.set("m", "c");
      query.set("u", (relays.urls ?? []).join(" "));
      if (relays.token) query.set("a", wellFormed(relays.token));
    }
    const text = query.toString();
    if (text !== "") link += `?${text}`;
  }
  return link;
}
