// The digits of the new-terminal menu: Control+Shift+digit opens the entry
// holding it. Stored choices win; the rest get the smallest free digit.

export const SHORTCUTS_KEY = "quorvane.shellShortcuts";

export type DigitMap = Record<string, number>;

export function readStoredDigits(store: Pick<Storage, "getItem"> | undefined = safe()): DigitMap {
  try {
    const value = JSON.parse(store?.getItem(SHORTCUTS_KEY) ?? "null");
    if (!value || typeof value !== "object" || Array.isArray(value)) return {};
    const out: DigitMap = {};
    for (const [id, d] of Object.entries(value))
      if (typeof d === "number" && Number.isInteger(d) && d >= 0 && d <= 9) out[id] = d;
    return out;
  } catch {
    return {};
  }
}

export function writeStoredDigits(map: DigitMap, store: Pick<Storage, "setItem"> | undefined = safe()): void {
  try {
    store?.setItem(SHORTCUTS_KEY, JSON.stringify(map));
  } catch {
    // Digits stay as assigned for this page.
  }
}

function safe(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** Digits for the ids (shells then launchers, in order): at most nine get one. */
export function assignDigits(ids: readonly string[], stored: DigitMap): Map<string, number> {
  const out = new Map<string, number>();
  const taken = new Set<number>();
  for (const id of ids) {
    const d = stored[id];
    if (d !== undefined && d >= 1 && d <= 9 && !taken.has(d)) {
      out.set(id, d);
      taken.add(d);
    }
  }
  const rest = ids.filter((id) => !out.has(id));
  const ordered = [...rest.filter((id) => stored[id] !== 0), ...rest.filter((id) => stored[id] === 0)];
  for (const id of ordered) {
    let free = 1;
    while (free <= 9 && taken.has(free)) free++;
    if (free > 9) break;
    out.set(id, free);
    taken.add(free);
  }
  return out;
}

/** The stored map after exchanging the digits of a and b (no digit counts as 0). */
export function swapDigits(assigned: ReadonlyMap<string, number>, a: string, b: string): DigitMap {
  const out: DigitMap = Object.fromEntries(assigned);
  const da = assigned.get(a) ?? 0;
  const db = assigned.get(b) ?? 0;
  out[a] = db;
  out[b] = da;
  return out;
}

/** The digit of Control+Shift+digit by key position, or of a plain digit. */
export function digitOfCode(code: string): number | null {
  const m = /^(?:Digit|Numpad)([1-9])$/.exec(code);
  return m ? Number(m[1]) : null;
}

export const KEYCAP_SLIDE = { ms: 260, easing: "cubic-bezier(.16,1,.3,1)" } as const;
export const KEYCAP_FADE_MS = 180;

export type KeycapMotion = { kind: "slide"; fromY: number } | { kind: "fade" } | null;

/**
 * How a keycap arrives at its slot after a drop: it slides from where it was
 * let go, or fades in when it did not move; nothing with reduced motion.
 */
export function keycapArrival(droppedCentreY: number, slotCentreY: number, reducedMotion: boolean): KeycapMotion {
  if (reducedMotion) return null;
  const fromY = droppedCentreY - slotCentreY;
  return Math.abs(fromY) < 0.5 ? { kind: "fade" } : { kind: "slide", fromY };
}
