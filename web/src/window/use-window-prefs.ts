// The window preferences as React state, kept in step with the host's
// `desktopPrefs`: a one-time migration of the local copy, the host's values
// taken as they arrive, and local changes sent as the members that changed.

import { useCallback, useEffect, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import { readZoom, stepZoom, writeZoom, zoomKey } from "../terminal/viewport";
import {
  applyAppearance,
  changedMembers,
  localSnapshot,
  mediaPrefersDark,
  migrationDelay,
  normalisePrefs,
  readAppearance,
  readSidebarPrefs,
  readSplitPrefs,
  readTabShortcuts,
  resolveAppearance,
  storeAll,
  writeAppearance,
  writeSidebarPrefs,
  writeSplitPrefs,
  writeTabShortcuts,
  type Appearance,
  type WindowPrefs,
} from "./prefs";
import type { SplitGroup } from "./split-groups";

const SEND_DELAY_MS = 250;
const TOAST_MS = 1100;

export interface WindowPrefsApi {
  appearance: Appearance;
  setAppearance(a: Appearance): void;
  dark: boolean;
  zoom: number;
  setZoom(z: number): void;
  tabShortcuts: boolean;
  setTabShortcuts(on: boolean): void;
  autoCollapse: boolean;
  setAutoCollapse(on: boolean): void;
  groups: SplitGroup[];
  setGroups(update: (g: SplitGroup[]) => SplitGroup[]): void;
  allowEdgeDrop: boolean;
  setAllowEdgeDrop(on: boolean): void;
  /** While a divider is dragged nothing about the split is sent. */
  setResizing(on: boolean): void;
}

function showZoomToast(zoom: number): void {
  let toast = document.querySelector<HTMLElement>(".app-zoom-toast");
  if (!toast) {
    toast = document.createElement("div");
    toast.className = "app-zoom-toast";
    toast.setAttribute("role", "status");
    toast.setAttribute("aria-live", "polite");
    document.body.appendChild(toast);
  }
  toast.textContent = `${zoom}%`;
  toast.classList.add("is-visible");
  const el = toast as HTMLElement & { hideTimer?: ReturnType<typeof setTimeout> };
  clearTimeout(el.hideTimer);
  el.hideTimer = setTimeout(() => toast!.classList.remove("is-visible"), TOAST_MS);
}

export function useWindowPrefs(
  bridge: QuorvaneBridge,
  hostPrefs: unknown,
  systemPrefersDark: boolean | undefined,
  onSidebarPref: (autoCollapse: boolean, first: boolean) => void,
): WindowPrefsApi {
  const [appearance, setAppearanceState] = useState<Appearance>(readAppearance);
  const [mediaDark, setMediaDark] = useState(mediaPrefersDark);
  const [zoom, setZoomState] = useState(readZoom);
  const [tabShortcuts, setTabShortcutsState] = useState(readTabShortcuts);
  const [autoCollapse, setAutoCollapseState] = useState(() => readSidebarPrefs().autoCollapse);
  const [groups, setGroupsState] = useState<SplitGroup[]>(() => readSplitPrefs().groups);
  const [allowEdgeDrop, setAllowEdgeDropState] = useState(() => readSplitPrefs().allowEdgeDrop);
  const [resizing, setResizing] = useState(false);

  const baseline = useRef<WindowPrefs | null>(null);
  const hostHadSplit = useRef(false);
  const lastHostJson = useRef<string | null>(null);
  const syncedGroups = useRef<string>(JSON.stringify(groups));
  const syncedEdge = useRef(allowEdgeDrop);
  const zoomWaiting = useRef(false);
  const migrated = useRef(false);
  const offered = useRef<string | null>(null);
  const migration = useRef({ running: false, failures: 0, timer: 0 as unknown as ReturnType<typeof setTimeout> });
  const sidebarCb = useRef(onSidebarPref);
  sidebarCb.current = onSidebarPref;
  const live = useRef({ zoom, groups, allowEdgeDrop });
  live.current = { zoom, groups, allowEdgeDrop };

  // Appearance: the system's query, the host's word on it, and the document.
  useEffect(() => {
    if (typeof matchMedia === "undefined") return;
    const q = matchMedia("(prefers-color-scheme: dark)");
    const on = () => setMediaDark(q.matches);
    q.addEventListener("change", on);
    return () => q.removeEventListener("change", on);
  }, []);
  const dark = resolveAppearance(appearance, systemPrefersDark ?? mediaDark) === "dark";
  useEffect(() => {
    applyAppearance(dark ? "dark" : "light");
    writeAppearance(appearance);
  }, [dark, appearance]);

  const sendChanged = useCallback(
    (next: Partial<WindowPrefs>) => {
      const base = baseline.current;
      if (!base) return;
      const diff = changedMembers(base, next);
      if (Object.keys(diff).length === 0) return;
      baseline.current = { ...base, ...diff };
      bridge.setDesktopPrefs(diff).catch(() => undefined);
    },
    [bridge],
  );

  // Migration and taking the host's preferences.
  useEffect(() => {
    if (!hostPrefs || typeof hostPrefs !== "object") return;
    const raw = hostPrefs as Record<string, unknown>;
    if (raw.migrated !== true) {
      const json = JSON.stringify(raw);
      if (migrated.current || json === offered.current) return;
      offered.current = json;
      const m = migration.current;
      const attempt = () => {
        if (m.running || migrated.current) return;
        m.running = true;
        bridge.migrateDesktopPrefs(localSnapshot()).then(
          () => {
            m.running = false;
            m.failures = 0;
          },
          () => {
            m.running = false;
            m.failures += 1;
            if (!migrated.current) m.timer = setTimeout(attempt, migrationDelay(m.failures));
          },
        );
      };
      clearTimeout(m.timer);
      attempt();
      return;
    }
    migrated.current = true;
    clearTimeout(migration.current.timer);
    const json = JSON.stringify(raw);
    if (json === lastHostJson.current) return;
    const first = lastHostJson.current === null;
    lastHostJson.current = json;
    const prefs = normalisePrefs(raw);
    const hadSplit = hostHadSplit.current;
    const carriesSplit = raw.split !== undefined && raw.split !== null;
    hostHadSplit.current = carriesSplit;
    const previous = baseline.current;
    baseline.current = prefs;
    const stored = { ...prefs };
    if (zoomWaiting.current) stored.zoom = live.current.zoom;
    storeAll(stored);
    setAppearanceState(prefs.theme);
    setTabShortcutsState(prefs.tabShortcuts);
    if (!zoomWaiting.current) setZoomState(prefs.zoom);
    setAllowEdgeDropState(prefs.split.allowEdgeDrop);
    syncedEdge.current = prefs.split.allowEdgeDrop;
    if (first || (hadSplit && !carriesSplit)) {
      setGroupsState(prefs.split.groups);
      syncedGroups.current = JSON.stringify(prefs.split.groups);
    }
    if (first || previous?.sidebarAutoCollapse !== prefs.sidebarAutoCollapse) {
      setAutoCollapseState(prefs.sidebarAutoCollapse);
      sidebarCb.current(prefs.sidebarAutoCollapse, first);
    }
  }, [bridge, hostPrefs]);
  useEffect(() => () => clearTimeout(migration.current.timer), []);

  // Zoom: applied at once, sent 250 ms after the last change.
  const applied = useRef<number | null>(null);
  useEffect(() => {
    if (applied.current === zoom) return;
    const firstApply = applied.current === null;
    applied.current = zoom;
    writeZoom(zoom);
    document.documentElement.style.setProperty("--app-zoom", String(zoom / 100));
    // The stored zoom reached the web view before the first render.
    if (firstApply) return;
    bridge.windowSetZoom(zoom / 100).catch(() => undefined);
    const ratio = window.devicePixelRatio;
    const started = performance.now();
    let frame = 0;
    const wait = () => {
      if (window.devicePixelRatio !== ratio || performance.now() - started >= 500) {
        frame = requestAnimationFrame(() => window.dispatchEvent(new Event("quorvane:zoom-settled")));
        return;
      }
      frame = requestAnimationFrame(wait);
    };
    frame = requestAnimationFrame(wait);
    return () => cancelAnimationFrame(frame);
  }, [bridge, zoom]);

  const zoomTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const setZoom = useCallback(
    (z: number) => {
      setZoomState(z);
      showZoomToast(z);
      if (baseline.current && baseline.current.zoom !== z) zoomWaiting.current = true;
      clearTimeout(zoomTimer.current);
      zoomTimer.current = setTimeout(() => {
        if (zoomWaiting.current) sendChanged({ zoom: live.current.zoom });
        zoomWaiting.current = false;
      }, SEND_DELAY_MS);
    },
    [sendChanged],
  );
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const direction = zoomKey(e);
      if (direction === null) return;
      e.preventDefault();
      e.stopPropagation();
      setZoom(stepZoom(live.current.zoom, direction));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [setZoom]);

  // Split: stored locally at once, sent 250 ms after the last change, never mid-drag.
  useEffect(() => {
    writeSplitPrefs({ groups, allowEdgeDrop });
    if (resizing) return;
    const timer = setTimeout(() => {
      const groupsJson = JSON.stringify(groups);
      const groupsChanged = groupsJson !== syncedGroups.current;
      if (!groupsChanged && allowEdgeDrop === syncedEdge.current) return;
      const base = baseline.current;
      if (!base) return;
      const split = { groups: groupsChanged ? groups : base.split.groups, allowEdgeDrop };
      syncedGroups.current = groupsJson;
      syncedEdge.current = allowEdgeDrop;
      if (JSON.stringify(split) === JSON.stringify(base.split)) return;
      baseline.current = { ...base, split };
      bridge.setDesktopPrefs({ split }).catch(() => undefined);
    }, SEND_DELAY_MS);
    return () => clearTimeout(timer);
  }, [bridge, groups, allowEdgeDrop, resizing]);

  return {
    appearance,
    setAppearance: (a) => {
      setAppearanceState(a);
      sendChanged({ theme: a });
    },
    dark,
    zoom,
    setZoom,
    tabShortcuts,
    setTabShortcuts: (on) => {
      setTabShortcutsState(on);
      writeTabShortcuts(on);
      sendChanged({ tabShortcuts: on });
    },
    autoCollapse,
    setAutoCollapse: (on) => {
      setAutoCollapseState(on);
      writeSidebarPrefs({ autoCollapse: on });
      sendChanged({ sidebarAutoCollapse: on });
    },
    groups,
    setGroups: (update) => setGroupsState(update),
    allowEdgeDrop,
    setAllowEdgeDrop: setAllowEdgeDropState,
    setResizing,
  };
}
