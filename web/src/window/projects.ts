// The sidebar's small models: a project's session label and save state, the
// drag arithmetic of its rows, projects leaving the list, and the texts of
// the confirmation before running programs are ended.

import type { DesktopState, Project, TerminalSession } from "../bridge/types";

export interface ProjectSummary {
  active: number;
  running: number;
  label: string;
}

export function projectSummary(
  sessions: readonly TerminalSession[],
  opts: { projectId?: string; activity?: (s: TerminalSession) => string } = {},
): ProjectSummary {
  const running = sessions.filter(
    (s) => s.status !== "exited" && (opts.projectId === undefined || s.projectId === opts.projectId),
  );
  const activityOf = opts.activity ?? ((s: TerminalSession) => (typeof s.activity === "string" ? s.activity : "idle"));
  const active = running.filter((s) => activityOf(s) === "active").length;
  const n = running.length;
  const noun = n === 1 ? "session" : "sessions";
  const label =
    n === 0 ? "No active sessions" : active === 0 ? `${n} idle ${noun}` : `${active} of ${n} ${noun} active`;
  return { active, running: n, label };
}

export function saveToggle(persistent: boolean) {
  return persistent
    ? { tooltip: "Unsave this project", label: "Unsave", menu: "Unsave project", next: false }
    : { tooltip: "Save this temporary project", label: "Save project", menu: "Save project", next: true };
}

export const isPathMissing = (project: Project | undefined) => project?.pathMissing === true;

export const MISSING_FOLDER = {
  warning: "This project's folder no longer exists",
  explanation:
    "Terminals cannot start in a missing folder. Create it again, or restore it from the recycle bin, and the warning clears.",
  action: "Create folder",
  failure: "Could not create the folder.",
} as const;

export function moveInList<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  if (from < 0 || from >= next.length || to < 0 || to >= next.length) return next;
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

export interface RowDrag {
  committed: boolean;
  moved: boolean;
  startIndex: number;
  targetIndex: number;
  offset: number;
  centres: number[];
}

export const dropReorders = (d: RowDrag) => d.committed && d.moved && d.targetIndex !== d.startIndex;

/** Half the distance between the start row's neighbours (the one neighbour at an end; 60 px alone). */
export function rowSpacing(centres: readonly number[], index: number): number {
  if (centres.length < 2) return 60;
  const lo = Math.max(0, index - 1);
  const hi = Math.min(centres.length - 1, index + 1);
  const inner = index > 0 && index < centres.length - 1;
  return Math.abs(centres[hi] - centres[lo]) / (inner ? 2 : 1);
}

/** The row whose centre is nearest to the dragged row's centre (the start on ties). */
export function dragTarget(centres: readonly number[], start: number, offset: number): number {
  const at = centres[start] + offset;
  let best = start;
  centres.forEach((c, i) => {
    if (Math.abs(c - at) < Math.abs(centres[best] - at)) best = i;
  });
  return best;
}

/** How far the row at `index` moves while the drag is on. */
export function dragShift(d: RowDrag, index: number): number {
  if (index === d.startIndex) return d.offset;
  if (!d.moved) return 0;
  const spacing = rowSpacing(d.centres, d.startIndex);
  if (d.targetIndex > d.startIndex && index > d.startIndex && index <= d.targetIndex) return -spacing;
  if (d.targetIndex < d.startIndex && index >= d.targetIndex && index < d.startIndex) return spacing;
  return 0;
}

export interface LeavingProject {
  project: Project;
  index: number;
  running: number;
  label: string;
}

export function leavingProjects(previous: DesktopState | null, next: DesktopState): LeavingProject[] {
  if (!previous) return [];
  const ids = new Set(next.projects.map((p) => p.id));
  return previous.projects.flatMap((project, index) => {
    if (ids.has(project.id)) return [];
    const summary = projectSummary(previous.sessions, { projectId: project.id });
    return [{ project, index, running: summary.running, label: summary.label }];
  });
}

export type ListedProject = { kind: "live"; project: Project } | { kind: "leaving"; entry: LeavingProject };

export function mergeLeaving(projects: readonly Project[], leaving: readonly LeavingProject[]): ListedProject[] {
  const list: ListedProject[] = projects.map((project) => ({ kind: "live", project }));
  for (const entry of [...leaving].sort((a, b) => a.index - b.index)) {
    const live = list.some((p) => p.kind === "live" && p.project.id === entry.project.id);
    if (!live) list.splice(Math.min(entry.index, list.length), 0, { kind: "leaving", entry });
  }
  return list;
}

export const confirmCloseEnabled = (state: DesktopState | null) => state?.confirmCloseRunning !== false;

export function uniquePrograms(lists: readonly (readonly string[])[]): string[] {
  const out: string[] = [];
  for (const list of lists) for (const name of list) if (!out.includes(name)) out.push(name);
  return out;
}

export function closeConfirmTexts(programs: readonly string[], tabCount: number) {
  const tabs = tabCount > 1 ? "these tabs" : "this tab";
  const noun = programs.length === 1 ? "process" : "processes";
  return {
    title: `Terminate running processes in ${tabs}?`,
    text: `Closing ${tabs} will terminate the running ${noun}: ${programs.join(", ")}.`,
    cancel: "Cancel",
    confirm: "Terminate",
  };
}
