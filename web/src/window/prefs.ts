// The window's own preferences: read from and written to the page's local
// storage (so a window paints right at once), normalised in one place for
// the copy the host keeps as `desktopPrefs`.

import { nearestStep, ZOOM_KEY } from "../terminal/viewport";
import type { SplitGroup } from "./split-groups";

export type Appearance = "system" | "light" | "dark";
export const APPEARANCES: readonly { value: Appearance; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export const THEME_KEY = "quorvane.desktop.theme.v1";
export const TAB_SHORTCUTS_KEY = "quorvane.tabShortcuts";
export const SIDEBAR_KEY = "quorvane.desktop.sidebar.v1";
export const SPLIT_KEY = "quorvane.desktop.split-tabs.v1";

export const WINDOW_COLOUR = { dark: "#121315", light: "#ececef" } as const;

export interface SplitPrefs {
  groups: SplitGroup[];
  allowEdgeDrop: boolean;
}

export interface SidebarPrefs {
  autoCollapse: boolean;
}

export interface WindowPrefs {
  theme: Appearance;
  zoom: number;
  tabShortcuts: boolean;
  sidebarAutoCollapse: boolean;
  split: SplitPrefs;
}

type Store = Pick<Storage, "getItem" | "setItem">;

function storage(): Store | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function read(key: string, store = storage()): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string, store = storage()): void {
  try {
    store?.setItem(key, value);
  } catch {
    // A full or refused storage only loses the local copy; the host keeps one.
  }
}

function readJson(key: string, store?: Store): Record<string, unknown> {
  try {
    const value = JSON.parse(read(key, store) ?? "null");
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function normaliseAppearance(value: unknown): Appearance {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

export function normaliseSplit(value: unknown): SplitPrefs {
  const v = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    groups: Array.isArray(v.groups) ? (v.groups as SplitGroup[]) : [],
    allowEdgeDrop: v.allowEdgeDrop !== false,
  };
}

export function normaliseZoom(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? nearestStep(value) : 100;
}

/** The normalised form of the host's `desktopPrefs` (or of anything claiming to be it). */
export function normalisePrefs(value: unknown): WindowPrefs {
  const v = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    theme: normaliseAppearance(v.theme),
    zoom: normaliseZoom(v.zoom),
    tabShortcuts: v.tabShortcuts !== false,
    sidebarAutoCollapse: v.sidebarAutoCollapse === true,
    split: normaliseSplit(v.split),
  };
}

export const readAppearance = (store?: Store): Appearance => normaliseAppearance(read(THEME_KEY, store));
export const writeAppearance = (choice: Appearance, store?: Store) => write(THEME_KEY, choice, store);
export const readTabShortcuts = (store?: Store): boolean => read(TAB_SHORTCUTS_KEY, store) !== "off";
export const writeTabShortcuts = (on: boolean, store?: Store) => write(TAB_SHORTCUTS_KEY, on ? "on" : "off", store);
export const readSidebarPrefs = (store?: Store): SidebarPrefs => ({
  autoCollapse: readJson(SIDEBAR_KEY, store).autoCollapse === true,
});
export const writeSidebarPrefs = (prefs: SidebarPrefs, store?: Store) =>
  write(SIDEBAR_KEY, JSON.stringify(prefs), store);
export const readSplitPrefs = (store?: Store): SplitPrefs => normaliseSplit(readJson(SPLIT_KEY, store));
export const writeSplitPrefs = (prefs: SplitPrefs, store?: Store) => write(SPLIT_KEY, JSON.stringify(prefs), store);

/** Everything stored locally, as the host would carry it. */
export function localSnapshot(store?: Store): WindowPrefs {
  const zoom = Number(read(ZOOM_KEY, store));
  return {
    theme: readAppearance(store),
    zoom: normaliseZoom(read(ZOOM_KEY, store) === null ? 100 : zoom),
    tabShortcuts: readTabShortcuts(store),
    sidebarAutoCollapse: readSidebarPrefs(store).autoCollapse,
    split: readSplitPrefs(store),
  };
}

export function storeAll(prefs: WindowPrefs, store?: Store): void {
  writeAppearance(prefs.theme, store);
  write(ZOOM_KEY, String(prefs.zoom), store);
  writeTabShortcuts(prefs.tabShortcuts, store);
  writeSidebarPrefs({ autoCollapse: prefs.sidebarAutoCollapse }, store);
  writeSplitPrefs(prefs.split, store);
}

/** The members of `next` that differ from `base` (compared as JSON). */
export function changedMembers(base: WindowPrefs, next: Partial<WindowPrefs>): Partial<WindowPrefs> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(next)) {
    if (JSON.stringify(value) !== JSON.stringify((base as unknown as Record<string, unknown>)[key])) out[key] = value;
  }
  return out as Partial<WindowPrefs>;
}

export function resolveAppearance(choice: Appearance, systemDark: boolean): "light" | "dark" {
  return choice === "system" ? (systemDark ? "dark" : "light") : choice;
}

export function applyAppearance(mode: "light" | "dark", doc: Document = document): void {
  doc.documentElement.setAttribute("data-theme", mode);
  doc.documentElement.style.colorScheme = mode;
  let meta = doc.querySelector('meta[name="theme-color"]');
  if (!meta) {
    meta = doc.createElement("meta");
    meta.setAttribute("name", "theme-color");
    doc.head.appendChild(meta);
  }
  meta.setAttribute("content", WINDOW_COLOUR[mode]);
}

export function mediaPrefersDark(): boolean {
  return typeof matchMedia !== "undefined" && matchMedia("(prefers-color-scheme: dark)").matches;
}

/** Before anything is drawn: the stored choice with the page's media query. */
export function bootAppearance(): void {
  applyAppearance(resolveAppearance(readAppearance(), mediaPrefersDark()));
}

/** Retry delay after `failures` failed migrations in a row: 1 s, 2 s, 4 s … at most 30 s. */
export function migrationDelay(failures: number): number {
  return Math.min(30000, 1000 * 2 ** Math.max(0, failures - 1));
}
