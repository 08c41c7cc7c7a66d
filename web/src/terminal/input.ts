// Text the terminal produces (typing, pastes and its replies to the program's
// queries) turned into what is sent to the session.

export interface Outgoing {
  data: string;
  paste: boolean;
}

const REPLIES = [
  /^\x1b\[\??\d+;\d+R$/, // cursor position report
  /^\x1b\[[?>][\d;]*c$/, // device attributes
  /^\x1b\[[IO]$/, // focus in or out
  /^\x1b\[\?997;[12]n$/, // colour-scheme report
  /^\x1b\](?:10|11|12);[^?\x00-\x1f\x7f][\x20-\x7e]*(?:\x07|\x1b\\)$/, // OSC 10/11/12 colour reply
  /^\x1b\[\?\d+u$/, // kitty keyboard flags
];

export function isTerminalReply(data: string): boolean {
  return REPLIES.some((re) => re.test(data));
}

const PASTE_START = "\x1b[200~";
const PASTE_END = "\x1b[201~";

/** What to send for text input, or null when it is dropped (the pane not active). */
export function classifyInput(data: string, active: boolean): Outgoing | null {
  if (isTerminalReply(data)) return { data, paste: false };
  if (!active) return null;
  if (
    data.length >= PASTE_START.length + PASTE_END.length &&
    data.startsWith(PASTE_START) &&
    data.endsWith(PASTE_END)
  ) {
    return { data: data.slice(PASTE_START.length, data.length - PASTE_END.length), paste: true };
  }
  // eslint-disable-next-line no-control-regex
  const plain = data.length > 1 && !/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/.test(data);
  if (plain && (/[\r\n]/.test(data) || data.length >= 32)) return { data, paste: true };
  return { data, paste: false };
}

export const OSC52_MAX_PAYLOAD = Math.ceil((1048576 * 4) / 3) + 4;
export const OSC52_MAX_BYTES = 1048576;

/** The text a program asks to put on the clipboard (OSC 52), or null when it is to be ignored. */
export function osc52Text(sequence: string): string | null {
  const semicolon = sequence.indexOf(";");
  if (semicolon < 0) return null;
  const payload = sequence.slice(semicolon + 1).trim();
  if (payload === "" || payload === "?" || payload.length > OSC52_MAX_PAYLOAD) return null;
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(payload)) return null;
  const bare = payload.replace(/=+$/, "");
  if (bare.length % 4 === 1) return null;
  const padded = bare + "=".repeat((4 - (bare.length % 4)) % 4);
  let bytes: Uint8Array;
  try {
    const binary = atob(padded);
    if (binary.length > OSC52_MAX_BYTES) return null;
    bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
  const text = new TextDecoder("utf-8").decode(bytes);
  return text === "" ? null : text;
}
