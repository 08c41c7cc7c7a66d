// The settings dialog's texts and checks as plain functions.

export const RELAY_URL_MAX = 512;

/** Relay addresses typed one per line (or separated by blanks or commas): the valid https ones, and the rest. */
export function parseRelayAddresses(text: string): { urls: string[]; invalid: string[] } {
  const urls: string[] = [];
  const invalid: string[] = [];
  for (const piece of text.split(/[\s,]+/)) {
    if (piece === "") continue;
    if (validRelay(piece)) {
      if (!urls.includes(piece)) urls.push(piece);
    } else invalid.push(piece);
  }
  return { urls, invalid };
}

function validRelay(piece: string): boolean {
  if (piece.length > RELAY_URL_MAX) return false;
  try {
    const u = new URL(piece);
    return u.protocol === "https:" && u.hostname !== "" && u.username === "" && u.password === "";
  } catch {
    return false;
  }
}

/** Release notes as items: "- " and "* " start one, other lines continue the last. */
export function changelogItems(notes: string | null | undefined): string[] {
  const items: string[] = [];
  for (const raw of (notes ?? "").split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "") continue;
    if (line.startsWith("- ") || line.startsWith("* ")) items.push(line.slice(2).trim());
    else if (items.length > 0) items[items.length - 1] += ` ${line}`;
    else items.push(line);
  }
  return items;
}

export const THRESHOLDS: readonly [string, number][] = [
  ["5s", 5_000],
  ["8s", 8_000],
  ["15s", 15_000],
  ["30s", 30_000],
  ["1min", 60_000],
  ["2min", 120_000],
  ["4min", 240_000],
  ["8min", 480_000],
  ["15min", 900_000],
  ["30min", 1_800_000],
  ["1hr", 3_600_000],
];

export function thresholdIndex(ms: unknown): number {
  const value = typeof ms === "number" && Number.isFinite(ms) ? ms : 60_000;
  let best = 0;
  THRESHOLDS.forEach(([, t], i) => {
    if (Math.abs(t - value) < Math.abs(THRESHOLDS[best][1] - value)) best = i;
  });
  return best;
}

export function durationWords(ms: number): string {
  const [n, unit] =
    ms >= 3_600_000 ? [ms / 3_600_000, "hour"] : ms >= 60_000 ? [ms / 60_000, "minute"] : [ms / 1000, "second"];
  return `${n} ${unit}${n === 1 ? "" : "s"}`;
}

export interface UpdateStatus {
  state: string;
  currentVersion?: string;
  availableVersion?: string;
  error?: string | null;
  notes?: string | null;
  currentNotes?: string | null;
}

export function updateRow(s: UpdateStatus): {
  title: string;
  detail: string | null;
  action: "install" | "check" | null;
} {
  const current = `Quorvane ${s.currentVersion ?? ""}`.trim();
  switch (s.state) {
    case "available":
      return {
        title: `Version ${s.availableVersion ?? ""} is available`,
        detail: "Installing restarts the app. Your terminals keep running.",
        action: "install",
      };
    case "installing":
      return {
        title: "Installing the update…",
        detail: "The app restarts when it is ready. Your terminals keep running.",
        action: null,
      };
    case "checking":
      return { title: current, detail: "Checking for updates…", action: null };
    case "current":
      return { title: current, detail: "Up to date.", action: "check" };
    case "error":
      return { title: current, detail: s.error || "Could not check for updates.", action: "check" };
    default:
      return { title: current, detail: null, action: "check" };
  }
}

/** The notes the changelog offers: the available update's, else the running version's. */
export function changelogOf(s: UpdateStatus): { version: string; items: string[] } | null {
  const available = s.state === "available" && changelogItems(s.notes).length > 0;
  const version = (available ? s.availableVersion : s.currentVersion) ?? "";
  const items = changelogItems(available ? s.notes : s.currentNotes);
  return items.length > 0 ? { version, items } : null;
}

/** The home relay's host, without a trailing dot. */
export function relayHost(url: string | null | undefined): string | null {
  try {
    return new URL(url ?? "").hostname.replace(/\.$/, "") || null;
  } catch {
    return null;
  }
}
