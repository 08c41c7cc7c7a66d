// Split pairs: two tabs of one project shown together. The host only knows
// the tab order, so every order operation here keeps a pair's two tabs next
// to each other.

export type SplitLayout = "side-by-side" | "stacked";

export interface SplitGroup {
  id: string;
  projectId: string;
  sessionIds: [string, string];
  layout: SplitLayout;
  ratio: number;
}

export const MIN_RATIO = 0.18;
export const MAX_RATIO = 0.82;
export const SNAP_PX = 16;

type SessionRef = { id: string; projectId: string };

export function groupOf(groups: readonly SplitGroup[], sessionId: string | null | undefined): SplitGroup | undefined {
  if (!sessionId) return undefined;
  return groups.find((g) => g.sessionIds[0] === sessionId || g.sessionIds[1] === sessionId);
}

export function clampRatio(ratio: number, min = MIN_RATIO): number {
  if (!Number.isFinite(ratio)) return 0.5;
  // Rounded so that 1 - 0.18 is 0.82 and not a hair above it.
  return Math.min(Math.round((1 - min) * 1e9) / 1e9, Math.max(min, ratio));
}

/** Snaps to the middle when the divider is within `snap` px of it. */
export function snapRatio(ratio: number, size: number, snap = SNAP_PX): number {
  return size > 0 && Math.abs(ratio - 0.5) * size <= snap ? 0.5 : ratio;
}

/** The smallest share while dragging: 180 px of the extent, within [0.18, 0.42]. */
export function dragMinimum(extent: number): number {
  if (!(extent > 0)) return MIN_RATIO;
  return Math.min(0.42, Math.max(MIN_RATIO, 180 / extent));
}

/** The ratio for a pointer at `position` along a split of `extent` px. */
export function dragRatio(position: number, extent: number): number {
  if (!(extent > 0)) return 0.5;
  const min = dragMinimum(extent);
  const clamped = clampRatio(position / extent, min);
  return snapRatio(clamped, extent);
}

/** A key on the divider: the new ratio, or null when the key is not the divider's. */
export function keyRatio(ratio: number, key: string, shift: boolean, layout: SplitLayout): number | null {
  const step = shift ? 0.1 : 0.025;
  const [less, more] = layout === "stacked" ? ["ArrowUp", "ArrowDown"] : ["ArrowLeft", "ArrowRight"];
  if (key === less) return clampRatio(ratio - step);
  if (key === more) return clampRatio(ratio + step);
  if (key === "Home") return MIN_RATIO;
  if (key === "End") return MAX_RATIO;
  return null;
}

function normaliseGroup(raw: unknown, projectId: string): SplitGroup | null {
  if (!raw || typeof raw !== "object") return null;
  const g = raw as Record<string, unknown>;
  const ids = g.sessionIds;
  if (!Array.isArray(ids) || ids.length !== 2 || typeof ids[0] !== "string" || typeof ids[1] !== "string") return null;
  return {
    id: typeof g.id === "string" && g.id ? g.id : newId(),
    projectId,
    sessionIds: [ids[0], ids[1]],
    layout: g.layout === "stacked" ? "stacked" : "side-by-side",
    ratio: clampRatio(typeof g.ratio === "number" ? g.ratio : NaN),
  };
}

/**
 * Keeps the groups whose two sessions exist, differ, share a project and are
 * not used by an earlier group. Returns the same list when nothing changed.
 */
export function validateGroups(groups: readonly unknown[], sessions: readonly SessionRef[]): SplitGroup[] {
  const byId = new Map(sessions.map((s) => [s.id, s]));
  const used = new Set<string>();
  const kept: SplitGroup[] = [];
  let changed = false;
  for (const raw of groups) {
    const ids = (raw as { sessionIds?: unknown })?.sessionIds;
    const a = Array.isArray(ids) ? byId.get(ids[0] as string) : undefined;
    const b = Array.isArray(ids) ? byId.get(ids[1] as string) : undefined;
    const group = a && b ? normaliseGroup(raw, a.projectId) : null;
    if (!group || !a || !b || a.id === b.id || a.projectId !== b.projectId || used.has(a.id) || used.has(b.id)) {
      changed = true;
      continue;
    }
    used.add(a.id);
    used.add(b.id);
    if (JSON.stringify(group) !== JSON.stringify(raw)) changed = true;
    kept.push(group);
  }
  return changed ? kept : (groups as SplitGroup[]);
}

export interface EdgeDropInput {
  dropSide: string | null;
  dragging: { sessionId: string; moved: boolean } | null;
  allowEdgeDrop: boolean;
  activeSessionId: string | null;
  groups: readonly SplitGroup[];
}

export function canEdgeDrop(input: EdgeDropInput): boolean {
  const { dropSide, dragging, allowEdgeDrop, activeSessionId, groups } = input;
  return (
    !dropSide &&
    !!dragging &&
    dragging.moved &&
    allowEdgeDrop &&
    !!activeSessionId &&
    activeSessionId !== dragging.sessionId &&
    !groupOf(groups, activeSessionId) &&
    !groupOf(groups, dragging.sessionId)
  );
}

/** Puts a then b where the anchor stood (among the other tabs). */
export function placePair(order: readonly string[], anchor: string, a: string, b: string): string[] {
  if (a === b || !order.includes(a) || !order.includes(b) || !order.includes(anchor)) return [...order];
  const at = order.slice(0, order.indexOf(anchor)).filter((id) => id !== a && id !== b).length;
  const rest = order.filter((id) => id !== a && id !== b);
  rest.splice(at, 0, a, b);
  return rest;
}

/** Places every pair at its first session's position. */
export function keepGroupsAdjacent(order: readonly string[], groups: readonly SplitGroup[]): string[] {
  let next = [...order];
  for (const g of groups) {
    const [a, b] = g.sessionIds;
    if (!next.includes(a) || !next.includes(b)) continue;
    next = placePair(next, a, a, b);
  }
  return next;
}

function unitOf(order: readonly string[], id: string, groups: readonly SplitGroup[]): string[] {
  const g = groupOf(groups, id);
  return g ? order.filter((x) => g.sessionIds.includes(x)) : [id];
}

/** Moves `from` (with its pair) to `to`'s place, past it when moving right. */
export function moveTab(order: readonly string[], from: string, to: string, groups: readonly SplitGroup[]): string[] {
  if (from === to || !order.includes(from) || !order.includes(to)) return [...order];
  const fromGroup = groupOf(groups, from);
  if (fromGroup && fromGroup === groupOf(groups, to)) return [...order];
  const moved = unitOf(order, from, groups);
  const target = unitOf(order, to, groups);
  const rest = order.filter((id) => !moved.includes(id));
  const first = rest.findIndex((id) => target.includes(id));
  if (first < 0) return [...order];
  const forward = order.indexOf(moved[0]) < order.indexOf(target[0]);
  const at = forward ? first + target.filter((id) => rest.includes(id)).length : first;
  rest.splice(at, 0, ...moved);
  return keepGroupsAdjacent(rest, groups);
}

/**
 * The tab order a state gives while a reorder of one project's tabs is not yet
 * echoed: the project's tabs take the slots they hold in the state's order, in
 * the order sent; tabs the sent order does not name keep their places. The
 * answer is null once the state's order is the one sent (the copy is settled).
 */
export function withWorkingOrder(fromState: readonly string[], working: readonly string[]): string[] | null {
  const sent = new Set(working);
  const present = new Set(fromState);
  const wanted = working.filter((id) => present.has(id));
  const slots = fromState.filter((id) => sent.has(id));
  if (slots.join("\n") === wanted.join("\n")) return null;
  let next = 0;
  return fromState.map((id) => (sent.has(id) ? wanted[next++] : id));
}

export function swapTabs(order: readonly string[], a: string, b: string): string[] {
  const i = order.indexOf(a);
  const j = order.indexOf(b);
  if (i < 0 || j < 0) return [...order];
  const next = [...order];
  next[i] = b;
  next[j] = a;
  return next;
}

/** The share text of the manage menu: "Side by side · 50 / 50". */
export function splitSummary(group: SplitGroup): string {
  const first = Math.round(group.ratio * 100);
  return `${group.layout === "stacked" ? "Stacked" : "Side by side"} · ${first} / ${100 - first}`;
}

export function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return "g-" + Math.random().toString(16).slice(2) + Date.now().toString(16);
}
