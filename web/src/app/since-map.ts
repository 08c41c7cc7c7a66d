// Per-session values with the time they changed (activity, taskbar progress):
// events and full states both carry them, and the newer one wins.

export interface SinceEntry {
  value: unknown;
  since: number;
}

type SessionLike = { id: string } & Record<string, unknown>;

/** Drops entries of sessions that are gone and takes a session's own value when it is newer. */
export function reconcileSince(
  held: Map<string, SinceEntry>,
  sessions: readonly SessionLike[],
  valueKey: string,
  sinceKey: string,
): Map<string, SinceEntry> {
  const next = new Map<string, SinceEntry>();
  let changed = false;
  for (const session of sessions) {
    const mine = held.get(session.id);
    const since = session[sinceKey];
    const theirs =
      session[valueKey] !== undefined && typeof since === "number" ? { value: session[valueKey], since } : undefined;
    const pick = !mine ? theirs : !theirs ? mine : theirs.since > mine.since ? theirs : mine;
    if (pick) next.set(session.id, pick);
    if (pick !== mine) changed = true;
  }
  if (!changed && next.size === held.size) return held;
  return next;
}
