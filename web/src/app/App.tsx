// The root of the page: the window's copy of the host's state, the chrome
// around the terminals (title bar, project sidebar, tab strip, split view,
// menus, notices), the resume screen, and one terminal pane per session of
// the shown project.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState, FocusRequest, HostConnection, TerminalSession } from "../bridge/types";
import { snapshotCache } from "../terminal/snapshot-cache";
import { resolveTerminalTheme } from "../terminal/theme";
import { TerminalView } from "../terminal/TerminalView";
import { startResumeMonitor } from "./resume-monitor";
import { StatusBar, TitleBar, WaitingScreen, dragHandlers, useHostGate } from "../window/Chrome";
import { useCloseConfirm } from "../window/ConfirmClose";
import { NoticeStack } from "../window/NoticeStack";
import { Sidebar } from "../window/Sidebar";
import { TabStrip, type DropSide } from "../window/TabStrip";
import { Divider, DropTargets, ManageMenu, PickerMenu, paneInset, type SplitMenuState } from "../window/SplitView";
import { ShellMenu, installShellKeys, profilesOf, useShellDigits } from "../window/ShellMenu";
import { Menu, MenuItem, MenuSeparator } from "../window/Menu";
import { useWindowPrefs } from "../window/use-window-prefs";
import { playChime } from "../window/chime";
import { classifyFocus, overlayOpen } from "../window/focus";
import { dropText } from "../window/file-drop";
import { isNewTabKey, type EarlyKeys } from "../window/early-keys";
import { countsAsInput, glows, keyRun, pressRun, showGlow, type InputRun } from "../window/input-glow";
import {
  mergeActivity,
  mergeTaskbar,
  noticeBody,
  noticeEnabled,
  noticeTitle,
  pushBanner,
  readLegacyNoticeFlag,
  rebuildActivity,
  rebuildTaskbar,
  removeBanner,
  sessionActivity,
  tabIndicator,
  unseenByProject,
  type CompletionNotice,
  type Since,
  type TabIndicator,
  type Taskbar,
} from "../window/notices";
import { isPathMissing, leavingProjects, type LeavingProject } from "../window/projects";
import {
  groupOf,
  keepGroupsAdjacent,
  moveTab,
  newId,
  placePair,
  swapTabs,
  validateGroups,
  withWorkingOrder,
  type SplitGroup,
} from "../window/split-groups";
import { closesForNotice, escapeModal, PAIRED_CLOSE_MS, type Modal } from "../window/modal";
import { WindowPrefsContext } from "../window/prefs-context";
import { TabPreview, previewAllowed, type Hover } from "../window/TabPreview";
import type { Preview } from "../terminal/preview";
import { statusText } from "../window/notices";
import "../window/window.css";
import { Dialogs } from "../dialogs/Dialogs";
import { MissingFolderPanel } from "../dialogs/MissingFolderPanel";
import {
  closeDialog,
  currentDialog,
  onDialogChange,
  openDialog as openStoreDialog,
  type DialogName,
} from "../dialogs/dialog-store";

type ResumePhase = "undecided" | "shown" | "lifted";

const PRESENCE_MS = 2000;
const NARROW_PX = 900;
const CLOSE_DELAY_MS = 180;
const LEAVING_MS = 420;
const FULLSCREEN_HINT_MS = 2400;

export function shownSessions(state: DesktopState | null, order: readonly string[] = []): TerminalSession[] {
  if (!state) return [];
  const sessions = state.sessions.filter((s) => s.projectId === state.currentProjectId);
  const rank = (id: string) => {
    const i = order.indexOf(id);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  return sessions
    .map((s, i) => ({ s, i }))
    .sort((a, b) => rank(a.s.id) - rank(b.s.id) || a.i - b.i)
    .map(({ s }) => s);
}

/** The ids of the panes on screen, as one key. */
function visibleKey(state: DesktopState | null, active: string | null, groups: readonly SplitGroup[]): string {
  if (!state || !active) return "";
  const g = groupOf(groups, active);
  return (g ? g.sessionIds : [active]).join("\u0000");
}

/** The tab to show: the chosen one, the project's remembered one, the host's selection, the last. */
export function candidateTab(
  tabs: readonly TerminalSession[],
  chosen: string | null,
  remembered: string | undefined,
  selected: string | null | undefined,
): string | null {
  const has = (id: string | null | undefined) => !!id && tabs.some((t) => t.id === id);
  if (has(chosen)) return chosen;
  if (has(remembered)) return remembered!;
  if (has(selected)) return selected!;
  return tabs.length ? tabs[tabs.length - 1].id : null;
}

const reducedMotion = () => typeof matchMedia !== "undefined" && matchMedia("(prefers-reduced-motion: reduce)").matches;

const STORE_DIALOGS = new Set<string>([
  "pair",
  "devices",
  "renameProject",
  "renameTab",
  "bridges",
  "bridgeDevice",
  "settings",
  "launcher",
]);

/** The store's name of a window modal, when the store shows it. */
function storeName(modal: string): DialogName | null {
  const name = modal === "rename" ? "renameProject" : modal;
  return STORE_DIALOGS.has(name) ? (name as DialogName) : null;
}

export function App({ bridge, earlyKeys }: { bridge: QuorvaneBridge; earlyKeys?: EarlyKeys }) {
  const [state, setState] = useState<DesktopState | null>(null);
  const [connection, setConnection] = useState<HostConnection | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [activity, setActivity] = useState<Map<string, Since<string>>>(new Map());
  const [taskbar, setTaskbar] = useState<Map<string, Since<Taskbar>>>(new Map());
  const [hold, setHold] = useState<Set<string>>(new Set());
  const [notices, setNotices] = useState<CompletionNotice[]>([]);
  const [order, setOrder] = useState<string[]>([]);
  // The tab order last sent to the host, until a state echoes it.
  const workingOrderRef = useRef<string[] | null>(null);
  const [closing, setClosing] = useState<Set<string>>(new Set());
  const [leaving, setLeaving] = useState<LeavingProject[]>([]);
  const [projectOrder, setProjectOrder] = useState<string[] | null>(null);
  const [modal, setModal] = useState<Modal | null>(null);
  const [splitMenu, setSplitMenu] = useState<SplitMenuState | null>(null);
  const [shellMenu, setShellMenu] = useState<{ x: number; y: number; peek: boolean } | null>(null);
  const [drop, setDrop] = useState<{ side: DropSide | null; dragging: string | null }>({ side: null, dragging: null });
  const [terminalApps, setTerminalApps] = useState<{ id: string; name: string }[]>([]);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [narrow, setNarrow] = useState(() => window.innerWidth <= NARROW_PX);
  const [fullscreen, setFullscreen] = useState(false);
  const [fullscreenHint, setFullscreenHint] = useState(false);
  const [resumePhase, setResumePhase] = useState<ResumePhase>("undecided");
  const [resumeIds, setResumeIds] = useState<Set<string>>(new Set());
  const [replayed, setReplayed] = useState<Set<string>>(new Set());
  const [autoActivated, setAutoActivated] = useState<Set<string>>(new Set());
  const stateRef = useRef<DesktopState | null>(null);
  const activeRef = useRef<string | null>(null);
  const replayedRef = useRef<Set<string>>(new Set());
  const phaseRef = useRef<ResumePhase>("undecided");
  phaseRef.current = resumePhase;
  const memory = useRef(new Map<string, string>());
  const recent = useRef<string[]>([]);
  const keyboards = useRef(new Map<string, { focus(): void; blur(): void }>());
  const stackRef = useRef<HTMLDivElement>(null);
  const sidebarRemembered = useRef(false);

  const openDialog = useCallback((name: string, detail?: unknown) => setModal({ name, detail }), []);
  // The management dialogs show through their own store; the window's modal
  // (Escape, notices, the paired close) stays the one record of what is open.
  useEffect(() => {
    const name = modal ? storeName(modal.name) : null;
    if (name === null) {
      if (currentDialog() !== null) closeDialog();
      return;
    }
    const target = typeof modal?.detail === "string" ? modal.detail : undefined;
    const open = currentDialog();
    if (open?.name !== name || open?.target !== target) openStoreDialog(name, target);
  }, [modal]);
  useEffect(
    () =>
      onDialogChange((open) =>
        setModal((m) => {
          if (open === null) return m !== null && storeName(m.name) !== null ? null : m;
          if (m !== null && storeName(m.name) === open.name) return m;
          return { name: open.name === "renameProject" ? "rename" : open.name, detail: open.target };
        }),
      ),
    [],
  );

  const prefs = useWindowPrefs(
    bridge,
    state?.desktopPrefs,
    typeof state?.systemPrefersDark === "boolean" ? state.systemPrefersDark : undefined,
    (autoCollapse, first) => {
      if (first) return;
      setSidebarOpen(!autoCollapse);
    },
  );
  const autoCollapses = prefs.autoCollapse || narrow;

  const receive = useCallback((next: DesktopState) => {
    if (!next || !Array.isArray(next.sessions) || !Array.isArray(next.projects)) return;
    const previous = stateRef.current;
    stateRef.current = next;
    setState(next);
    const gone = leavingProjects(previous, next);
    if (gone.length && !reducedMotion()) {
      setLeaving((l) => [...l.filter((x) => !gone.some((g) => g.project.id === x.project.id)), ...gone]);
      setTimeout(() => setLeaving((l) => l.filter((x) => !gone.includes(x))), LEAVING_MS);
    }
  }, []);
  const refresh = useCallback(() => bridge.getState().then(receive, () => undefined), [bridge, receive]);

  // Keeping the state current.
  useEffect(() => {
    void refresh();
    bridge.hostConnection().then(
      (c) => c && setConnection(c as HostConnection),
      () => undefined,
    );
    const subs = [
      bridge.onState(receive),
      bridge.onHostConnection((c) => {
        setConnection(c);
        if (c?.state === "connected") void refresh();
      }),
      bridge.onActivity((e) => setActivity((m) => mergeActivity(m, e.sessionId, e.activity, e.since))),
      bridge.onTaskbar((e) => setTaskbar((m) => mergeTaskbar(m, e.sessionId, e.taskbar, e.since))),
    ];
    return () => subs.forEach((u) => u());
  }, [bridge, receive, refresh]);

  // Every state: the per-session maps, the snapshot cache, the split groups and the tab order.
  useEffect(() => {
    if (!state) return;
    snapshotCache.retain(state.sessions.map((s) => s.id));
    setActivity((m) => rebuildActivity(m, state.sessions));
    setTaskbar((m) => rebuildTaskbar(m, state.sessions));
    prefs.setGroups((g) => validateGroups(g, state.sessions));
    setProjectOrder((working) => {
      if (!working) return working;
      const ids = state.projects.map((p) => p.id);
      return ids.join() === working.join() ? null : working;
    });
  }, [state]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!state) return;
    const fromState = state.sessions.map((s) => s.id);
    // A state sent before the host took the last reorder would put the tabs
    // back, and the next drag would build on that stale order and undo the
    // first: the order sent stands until a state echoes it.
    const working = workingOrderRef.current && withWorkingOrder(fromState, workingOrderRef.current);
    if (!working) workingOrderRef.current = null;
    setOrder(keepGroupsAdjacent(working ?? fromState, prefs.groups));
  }, [state, prefs.groups]);

  const projects = useMemo(() => {
    const list = state?.projects ?? [];
    if (!projectOrder) return list;
    const rank = (id: string) => {
      const i = projectOrder.indexOf(id);
      return i < 0 ? Number.MAX_SAFE_INTEGER : i;
    };
    return [...list].sort((a, b) => rank(a.id) - rank(b.id));
  }, [state?.projects, projectOrder]);
  const project = state?.projects.find((p) => p.id === state.currentProjectId);
  const folderMissing = isPathMissing(project);
  const tabs = useMemo(() => shownSessions(state, order), [state, order]);

  // The active tab.
  const active = useMemo(
    () => candidateTab(tabs, chosen, memory.current.get(state?.currentProjectId ?? ""), state?.selectedSessionId),
    [tabs, chosen, state?.currentProjectId, state?.selectedSessionId],
  );
  activeRef.current = active;
  useEffect(() => {
    if (state?.currentProjectId && active) memory.current.set(state.currentProjectId, active);
    if (active) recent.current = [active, ...recent.current.filter((id) => id !== active)];
    const live = new Set(state?.sessions.map((s) => s.id));
    recent.current = recent.current.filter((id) => live.has(id));
    for (const [p, id] of memory.current) if (!live.has(id)) memory.current.delete(p);
  }, [active, state]);

  // Panes the page made active by itself do not claim the session's grid.
  const shownProject = useRef<string | null | undefined>(undefined);
  const lastOrigin = useRef<unknown>(undefined);
  useEffect(() => {
    if (!state) return;
    const origin = state.currentProjectOrigin;
    if (shownProject.current !== state.currentProjectId) {
      shownProject.current = state.currentProjectId;
      setAutoActivated(origin === "host" && active ? new Set([active]) : new Set());
    } else if (origin === "user" && lastOrigin.current !== "user") setAutoActivated(new Set());
    lastOrigin.current = origin;
  }, [state, active]);

  const sentActive = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (!state || sentActive.current === active) return;
    sentActive.current = active;
    bridge.setActiveSession(active).catch(() => undefined);
  }, [bridge, state, active]);

  // The completed hold: the host's look-here list less the active tab.
  useEffect(() => {
    if (!state) return;
    const live = new Set(state.sessions.map((s) => s.id));
    setHold((held) => {
      const base = Array.isArray(state.lookHereSessionIds) ? state.lookHereSessionIds : [...held];
      const next = new Set(base.filter((id) => id !== active && live.has(id)));
      return next.size === held.size && [...next].every((id) => held.has(id)) ? held : next;
    });
  }, [state, active]);

  const select = useCallback((id: string | null) => {
    setChosen(id);
    setAutoActivated((s) => {
      if (!id || !s.has(id)) return s;
      const next = new Set(s);
      next.delete(id);
      return next;
    });
  }, []);

  // Bringing a session to the front.
  const bringToFront = useCallback(
    async (request: FocusRequest | null) => {
      if (!request) return;
      if (stateRef.current?.currentProjectId !== request.projectId) {
        try {
          await bridge.openProject(request.projectId);
        } catch {
          return;
        }
      }
      setChosen(request.sessionId);
    },
    [bridge],
  );
  useEffect(() => {
    bridge.takeFocusSession().then(
      (r) => void bringToFront(r),
      () => undefined,
    );
    const unsubscribe = bridge.onFocusSession((r) => void bringToFront(r));
    let store: Storage | undefined;
    try {
      store = localStorage;
    } catch {
      store = undefined;
    }
    if (readLegacyNoticeFlag(store) === false) bridge.setCompletionNoticeEnabled(false).catch(() => undefined);
    return unsubscribe;
  }, [bridge, bringToFront]);

  // Completion notices: a banner when the window is looked at, else a system notification.
  useEffect(
    () =>
      bridge.onCompletion((payload) => {
        const notice = payload as unknown as CompletionNotice;
        const current = stateRef.current;
        if (!notice || typeof notice.noticeId !== "string") return;
        const enabled = current?.completionNoticeEnabled !== false;
        if (!noticeEnabled(notice, enabled, { forwardTerminalNotices: current?.forwardTerminalNotices })) return;
        if (document.hasFocus() && !document.hidden) {
          setNotices((list) => pushBanner(list, notice));
          playChime();
          return;
        }
        const title = noticeTitle(notice, current);
        const body = noticeBody(notice);
        // The host raises the notification; a permission prompt left unanswered must not hold it back.
        void bridge.requestNotificationPermission();
        bridge.notifyCompletion(notice, title, body);
      }),
    [bridge],
  );

  const closeMenus = () => {
    setSplitMenu(null);
    setShellMenu(null);
  };
  const openNotice = (n: CompletionNotice) => {
    setNotices((list) => removeBanner(list, n.noticeId));
    closeMenus();
    setModal(closesForNotice);
    const s = stateRef.current;
    const session =
      s?.sessions.find((x) => x.id === n.sessionId) ?? s?.sessions.find((x) => x.projectId === n.projectId);
    void bringToFront({ projectId: session?.projectId ?? n.projectId, sessionId: session?.id ?? n.sessionId });
  };

  // Escape walks the dialogs back; a paired device closes the pairing dialog after a moment.
  const modalRef = useRef(modal);
  modalRef.current = modal;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !modalRef.current) return;
      const devices = Array.isArray(stateRef.current?.devices) ? (stateRef.current!.devices as unknown[]).length : 0;
      setModal(escapeModal(modalRef.current, devices));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const [pairing, setPairing] = useState<{ qr: string; link: string; error: string }>({ qr: "", link: "", error: "" });
  const pairedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(
    () =>
      bridge.onPairingSucceeded(() => {
        clearTimeout(pairedTimer.current);
        if (modalRef.current?.name !== "pair") {
          setPairing({ qr: "", link: "", error: "" });
          return;
        }
        pairedTimer.current = setTimeout(() => {
          setModal((m) => (m?.name === "pair" ? null : m));
          setPairing({ qr: "", link: "", error: "" });
        }, PAIRED_CLOSE_MS);
      }),
    [bridge],
  );
  useEffect(() => {
    if (modal?.name === "pair" || !pairedTimer.current) return;
    clearTimeout(pairedTimer.current);
    pairedTimer.current = undefined;
    setPairing({ qr: "", link: "", error: "" });
  }, [modal?.name]);

  // Resume screen.
  useEffect(() => {
    if (!state || phaseRef.current !== "undecided") return;
    if (state.resume && Array.isArray(state.resume.sessionIds)) {
      setResumeIds(new Set(state.resume.sessionIds));
      setResumePhase("shown");
    } else setResumePhase("lifted");
  }, [state]);
  const visibleIdsRef = useRef<string[]>([]);
  useEffect(() => {
    if (resumePhase !== "shown") return;
    const shownAt = performance.now();
    return startResumeMonitor(
      () => {
        const current = stateRef.current;
        if (!current) return false;
        if (shownSessions(current).length === 0) return true;
        const onScreen = visibleIdsRef.current;
        return onScreen.length > 0 && onScreen.every((id) => replayedRef.current.has(id));
      },
      (reason) => {
        bridge.logDebug(`[resume] screen lifted after ${Math.round(performance.now() - shownAt)}ms (${reason})`);
        setResumePhase("lifted");
      },
    );
  }, [bridge, resumePhase]);
  // After a project switch the visible panes mount first; the hidden tabs'
  // panes follow one at a time once a visible one has replayed, so a project
  // of many tabs shows its terminal as soon as one of few would.
  const [warm, setWarm] = useState<Set<string>>(new Set());
  const warmRef = useRef(warm);
  const warming = useRef<{ project: unknown; timer?: ReturnType<typeof setTimeout> }>({ project: undefined });
  const warmUp = useCallback(() => {
    const w = warming.current;
    if (w.timer !== undefined) return;
    const step = () => {
      const pending = tabsRef.current.find((t) => !warmRef.current.has(t.id));
      if (!pending) {
        w.timer = undefined;
        return;
      }
      warmRef.current = new Set(warmRef.current).add(pending.id);
      setWarm(warmRef.current);
      w.timer = setTimeout(step, 30);
    };
    // The first waits a moment so the visible pane paints before the others start.
    w.timer = setTimeout(step, 150);
  }, []);
  useEffect(() => {
    if (!state || warming.current.project === state.currentProjectId) return;
    warming.current.project = state.currentProjectId;
    clearTimeout(warming.current.timer);
    warming.current.timer = undefined;
    warmRef.current = new Set();
    setWarm(warmRef.current);
    // A visible pane that never replays must not keep the others away.
    const fallback = setTimeout(warmUp, 2000);
    return () => clearTimeout(fallback);
  }, [state?.currentProjectId, warmUp]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => clearTimeout(warming.current.timer), []);
  // A pane once shown stays mounted when its tab goes to the background.
  const shownKey = visibleKey(state, active, prefs.groups);
  useEffect(() => {
    const ids = shownKey ? shownKey.split("\u0000") : [];
    if (ids.every((id) => warmRef.current.has(id))) return;
    warmRef.current = new Set([...warmRef.current, ...ids]);
    setWarm(warmRef.current);
  }, [shownKey]);

  const noteReplayed = useCallback(
    (sessionId: string) => {
      if (visibleIdsRef.current.includes(sessionId)) warmUp();
      bridge.noteSessionResumed(sessionId).catch(() => undefined);
      if (phaseRef.current === "lifted") return;
      replayedRef.current = new Set(replayedRef.current).add(sessionId);
      setReplayed(replayedRef.current);
    },
    [bridge, warmUp],
  );

  // Presence: real input tells the host someone is at this desktop.
  useEffect(() => {
    let lastSent = -Infinity;
    let lastPointer: { x: number; y: number } | null = null;
    const counted = (e: Event) => {
      if (e.type === "pointermove") {
        const p = e as PointerEvent;
        const same = lastPointer && lastPointer.x === p.screenX && lastPointer.y === p.screenY;
        lastPointer = { x: p.screenX, y: p.screenY };
        if (same) return;
      }
      const now = performance.now();
      if (now - lastSent < PRESENCE_MS) return;
      lastSent = now;
      bridge.noteDesktopInput().catch(() => undefined);
    };
    const types = ["pointermove", "pointerdown", "keydown", "wheel"];
    types.forEach((t) => window.addEventListener(t, counted, { capture: true, passive: true }));
    return () => types.forEach((t) => window.removeEventListener(t, counted, { capture: true }));
  }, [bridge]);

  // Tabs: new, close (with the question for running programs), reorder.
  const { confirm, dialog: confirmDialog, open: confirmOpen } = useCloseConfirm(bridge, state);
  // A new tab asked for before the host's state arrived: made once it has.
  const wantedTab = useRef<{ shellId: string | null } | null>(null);
  const newTab = useCallback(
    async (shellId?: string | null) => {
      const s = stateRef.current;
      if (!s) {
        wantedTab.current = { shellId: shellId ?? null };
        return;
      }
      if (!s.currentProjectId) return;
      try {
        const created = await bridge.createSession(s.currentProjectId, shellId ?? null);
        if (created?.id) select(created.id);
      } catch {
        // The host said why in its log; the strip stays as it is.
      }
    },
    [bridge, select],
  );
  const groupsRef = useRef(prefs.groups);
  groupsRef.current = prefs.groups;
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const closingRef = useRef(closing);
  closingRef.current = closing;
  const closeTab = useCallback(
    async (id: string) => {
      if (closingRef.current.has(id)) return;
      const session = stateRef.current?.sessions.find((s) => s.id === id);
      if (!session || !(await confirm([session]))) return;
      if (closingRef.current.has(id)) return;
      if (activeRef.current === id) {
        const list = tabsRef.current.filter((t) => t.id !== id && !closingRef.current.has(t.id));
        const partner = groupOf(groupsRef.current, id)?.sessionIds.find((x) => x !== id);
        const recentOther = recent.current.find((r) => r !== id && list.some((t) => t.id === r));
        const at = tabsRef.current.findIndex((t) => t.id === id);
        const after = tabsRef.current.slice(at + 1).find((t) => !closingRef.current.has(t.id));
        const before = [...tabsRef.current.slice(0, at)].reverse().find((t) => !closingRef.current.has(t.id));
        const next =
          (partner && list.some((t) => t.id === partner) ? partner : null) ??
          recentOther ??
          after?.id ??
          before?.id ??
          null;
        select(next);
      }
      prefs.setGroups((g) => g.filter((x) => !x.sessionIds.includes(id)));
      setSplitMenu(null);
      setClosing((c) => new Set(c).add(id));
      setTimeout(() => {
        bridge
          .closeSession(id)
          .catch(() => undefined)
          .finally(() =>
            setClosing((c) => {
              const next = new Set(c);
              next.delete(id);
              return next;
            }),
          );
      }, CLOSE_DELAY_MS);
    },
    [bridge, confirm, prefs, select],
  );
  const closeAll = useCallback(
    async (projectId: string) => {
      const sessions = stateRef.current?.sessions.filter((s) => s.projectId === projectId) ?? [];
      if (!sessions.length || !(await confirm(sessions))) return;
      for (const s of sessions) bridge.closeSession(s.id).catch(() => undefined);
    },
    [bridge, confirm],
  );
  const sendOrder = useCallback(
    (next: string[]) => {
      const projectId = stateRef.current?.currentProjectId;
      setOrder(next);
      if (!projectId) return;
      const ids = next.filter((id) => stateRef.current?.sessions.some((s) => s.id === id && s.projectId === projectId));
      workingOrderRef.current = ids;
      bridge.reorderSessions(projectId, ids).catch(async () => {
        workingOrderRef.current = null;
        const fresh = await bridge.getState().catch(() => null);
        if (fresh) {
          receive(fresh);
          setOrder(fresh.sessions.map((s) => s.id));
        }
      });
    },
    [bridge, receive],
  );
  const reorderTab = (from: string, to: string) => sendOrder(moveTab(order, from, to, prefs.groups));

  // Split pairs.
  const makePair = (a: string, b: string, side: "first" | "second", activate: string) => {
    const s = stateRef.current;
    if (!s || a === b || groupOf(prefs.groups, a) || groupOf(prefs.groups, b)) return;
    const sa = s.sessions.find((x) => x.id === a);
    const sb = s.sessions.find((x) => x.id === b);
    if (!sa || !sb || sa.projectId !== sb.projectId) return;
    const sessionIds: [string, string] = side === "first" ? [b, a] : [a, b];
    const group = { id: newId(), projectId: sa.projectId, sessionIds, layout: "side-by-side" as const, ratio: 0.5 };
    sendOrder(placePair(order, a, sessionIds[0], sessionIds[1]));
    prefs.setGroups((g) => [...g, group]);
    select(activate);
    setSplitMenu(null);
  };
  const newTerminalInPair = async (anchor: string) => {
    const s = stateRef.current;
    const projectId = s?.sessions.find((x) => x.id === anchor)?.projectId;
    setSplitMenu(null);
    if (!projectId) return;
    try {
      const created = await bridge.createSession(projectId, null, undefined);
      const fresh = await bridge.getState();
      receive(fresh);
      const group = {
        id: newId(),
        projectId,
        sessionIds: [anchor, created.id] as [string, string],
        layout: "side-by-side" as const,
        ratio: 0.5,
      };
      prefs.setGroups((g) => [...g, group]);
      const ids = fresh.sessions
        .filter((x) => x.projectId === projectId)
        .map((x) => x.id)
        .filter((id) => id !== created.id);
      ids.splice(ids.indexOf(anchor) + 1, 0, created.id);
      setOrder(ids);
      workingOrderRef.current = ids;
      bridge.reorderSessions(projectId, ids).catch(() => {
        workingOrderRef.current = null;
      });
      select(anchor);
    } catch {
      // Nothing was made; the strip stays as it is.
    }
  };
  const splitButton = async (el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    const at = r.width ? { x: r.left, y: r.bottom } : { x: window.innerWidth - 250, y: 84 };
    if (!active) {
      const projectId = stateRef.current?.currentProjectId;
      if (!projectId) return;
      try {
        const first = await bridge.createSession(projectId, null, undefined);
        await newTerminalInPair(first.id);
      } catch {
        // Nothing to pair.
      }
      return;
    }
    const g = groupOf(prefs.groups, active);
    setSplitMenu(g ? { kind: "manage", groupId: g.id, ...at } : { kind: "picker", anchorId: active, ...at });
  };
  const updateGroup = (id: string, f: (g: (typeof prefs.groups)[number]) => (typeof prefs.groups)[number] | null) =>
    prefs.setGroups((list) => list.flatMap((g) => (g.id === id ? (f(g) ? [f(g)!] : []) : [g])));

  // Keyboard: new and close tab, full screen.
  const shortcutsRef = useRef({ prefs, active, modal, splitMenu, shellMenu, confirmOpen, fullscreen });
  shortcutsRef.current = { prefs, active, modal, splitMenu, shellMenu, confirmOpen, fullscreen };
  const toggleFullscreen = useCallback(async () => {
    const entering = !shortcutsRef.current.fullscreen;
    try {
      if (entering) {
        const wasMax = (await bridge.windowIsMaximized()) === true;
        maximisedBefore.current = wasMax;
        if (wasMax) await bridge.windowToggleMaximize();
        await bridge.windowSetFullscreen(true);
        setFullscreenHint(true);
        setTimeout(() => setFullscreenHint(false), FULLSCREEN_HINT_MS);
      } else {
        await bridge.windowSetFullscreen(false);
        if (maximisedBefore.current) await bridge.windowToggleMaximize();
      }
      setFullscreen(entering);
    } catch {
      // The window stays as it was.
    }
    requestAnimationFrame(() => {
      const id = activeRef.current;
      if (id) keyboards.current.get(id)?.focus();
    });
  }, [bridge]);
  const maximisedBefore = useRef(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const now = shortcutsRef.current;
      const blocked = now.modal !== null || now.splitMenu !== null || now.shellMenu !== null || now.confirmOpen;
      if (e.key === "F11" && !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey) {
        if (e.repeat) return;
        if (now.fullscreen || (now.active && !blocked)) {
          e.preventDefault();
          e.stopPropagation();
          void toggleFullscreen();
        }
        return;
      }
      if (!now.prefs.tabShortcuts || !e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey) return;
      const key = isNewTabKey(e) ? "t" : e.code === "KeyW" ? "w" : null;
      if (!key || blocked || (key === "w" && !now.active)) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat) return;
      if (key === "t") void newTab();
      else void closeTab(now.active!);
    };
    window.addEventListener("keydown", onKey, true);
    if (earlyKeys?.take() && shortcutsRef.current.prefs.tabShortcuts) void newTab();
    return () => window.removeEventListener("keydown", onKey, true);
  }, [newTab, closeTab, toggleFullscreen, earlyKeys]);
  useEffect(() => {
    const wanted = wantedTab.current;
    if (!state || !wanted) return;
    wantedTab.current = null;
    // Before the state only a shortcut can ask (the buttons show with a
    // project), and it follows the preference the state brings.
    if (shortcutsRef.current.prefs.tabShortcuts) void newTab(wanted.shellId);
  }, [state, newTab]);
  useEffect(() => {
    const follow = () =>
      bridge.windowIsFullscreen().then(
        (v) => setFullscreen(v === true),
        () => undefined,
      );
    void follow();
    window.addEventListener("resize", follow);
    return () => window.removeEventListener("resize", follow);
  }, [bridge]);

  // The new-terminal menu and its Control+Shift keys.
  const profiles = useMemo(() => profilesOf(state), [state]);
  const { digits, swap } = useShellDigits(profiles);
  const openProfile = useCallback(
    (id: string) => {
      setShellMenu(null);
      void newTab(id);
    },
    [newTab],
  );
  const keysRef = useRef({ digits, openProfile, blocked: false, menuOpen: false, otherMenu: false });
  keysRef.current = {
    digits,
    openProfile,
    blocked: folderMissing || modal !== null || confirmOpen,
    menuOpen: shellMenu !== null,
    otherMenu: splitMenu !== null,
  };
  useEffect(
    () =>
      installShellKeys({
        blocked: () => keysRef.current.blocked,
        menuOpen: () => keysRef.current.menuOpen,
        otherMenuOpen: () => keysRef.current.otherMenu,
        open: (peek) => {
          const caret = [...document.querySelectorAll<HTMLElement>(".shell-menu-caret")].find(
            (el) => el.offsetParent !== null,
          );
          const r = caret?.getBoundingClientRect();
          setShellMenu(
            (m) => m ?? (r ? { x: r.left, y: r.bottom + 4, peek } : { x: window.innerWidth / 2 - 134, y: 48, peek }),
          );
        },
        close: () => setShellMenu(null),
        openDigit: (digit) => {
          const id = [...keysRef.current.digits].find(([, d]) => d === digit)?.[0];
          if (!id) return false;
          keysRef.current.openProfile(id);
          return true;
        },
      }),
    [],
  );
  const toggleShellMenu = (el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    setShellMenu((m) => (m ? null : { x: r.left, y: r.bottom + 4, peek: false }));
  };

  // Narrow windows and the sidebar that collapses by itself.
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth <= NARROW_PX);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const wasNarrow = useRef(narrow);
  useEffect(() => {
    if (narrow && !wasNarrow.current) {
      setSidebarOpen((open) => {
        sidebarRemembered.current = open && !prefs.autoCollapse;
        return false;
      });
    } else if (!narrow && wasNarrow.current) {
      if (sidebarRemembered.current) setSidebarOpen(true);
      sidebarRemembered.current = false;
    }
    wasNarrow.current = narrow;
  }, [narrow, prefs.autoCollapse]);
  useEffect(() => {
    if (narrow) setSidebarOpen(false);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const collapseRef = useRef({ autoCollapses, sidebarOpen, modal });
  collapseRef.current = { autoCollapses, sidebarOpen, modal };
  useEffect(() => {
    const onPress = (e: Event) => {
      const t = e.target as Element | null;
      const onChrome = t?.closest?.(".title-bar, .resume-screen") && !t.closest("button, input, select, textarea, a");
      if (!onChrome) sidebarRemembered.current = false;
      const now = collapseRef.current;
      if (e.type !== "pointerdown" || !now.autoCollapses || !now.sidebarOpen || !t?.closest) return;
      if (t.closest('[aria-label="Toggle project sidebar"]') || now.modal?.name === "rename") return;
      if (t.closest(".dialog-backdrop, .modal-backdrop, .project-menu")) return;
      if (!t.closest(".sidebar") || (t.closest(".project-row") && !t.closest(".project-actions")))
        setSidebarOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      sidebarRemembered.current = false;
      const now = collapseRef.current;
      if (now.autoCollapses && now.sidebarOpen && classifyFocus(e.target as Element) === "terminal")
        setSidebarOpen(false);
    };
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  // Keyboard focus goes back to the active terminal.
  const restoreFocus = useCallback(() => {
    requestAnimationFrame(() => {
      const kind = classifyFocus(document.activeElement);
      if (kind === "terminal" || kind === "control" || overlayOpen()) return;
      const id = activeRef.current;
      if (id) keyboards.current.get(id)?.focus();
    });
  }, []);
  useEffect(() => {
    window.addEventListener("click", restoreFocus, true);
    window.addEventListener("focus", restoreFocus);
    return () => {
      window.removeEventListener("click", restoreFocus, true);
      window.removeEventListener("focus", restoreFocus);
    };
  }, [restoreFocus]);
  const anyOverlay = modal !== null || splitMenu !== null || shellMenu !== null || confirmOpen;
  const hadOverlay = useRef(false);
  useEffect(() => {
    if (anyOverlay && (modal !== null || splitMenu !== null)) {
      const id = activeRef.current;
      if (id) keyboards.current.get(id)?.blur();
    }
    if (!anyOverlay && hadOverlay.current) restoreFocus();
    hadOverlay.current = anyOverlay;
  }, [anyOverlay, modal, splitMenu, restoreFocus]);
  const previews = useRef(new Map<string, () => Preview>());
  const registerPreview = useCallback((id: string, provider: (() => Preview) | null) => {
    if (provider) previews.current.set(id, provider);
    else previews.current.delete(id);
  }, []);
  const [hover, setHover] = useState<Hover | null>(null);
  const registerKeyboard = useCallback((id: string, handle: { focus(): void; blur(): void } | null) => {
    if (handle) keyboards.current.set(id, handle);
    else keyboards.current.delete(id);
  }, []);

  // The glow that shows which split pane takes the typing.
  const runs = useRef(new Map<string, InputRun>());
  const splitRef = useRef<{ group: ReturnType<typeof groupOf> }>({ group: undefined });
  useEffect(() => {
    const surfaceOf = (t: EventTarget | null) => {
      const el = t instanceof Element ? t : null;
      const pane = el?.closest<HTMLElement>(".terminal-pane[data-session-id]");
      if (pane) return pane.getAttribute("data-session-id");
      return el?.closest(".tab[data-session-id]")?.getAttribute("data-session-id") ?? null;
    };
    const consider = (id: string, run: InputRun) => {
      runs.current.set(id, run);
      const activeSplit = !!splitRef.current.group && activeRef.current === id;
      if (!glows(run, activeSplit)) return;
      const el = document.querySelector<HTMLElement>(`.terminal-pane[data-session-id="${CSS.escape(id)}"]`);
      if (el) showGlow(el);
    };
    const onKey = (e: KeyboardEvent) => {
      const id = (e.target as Element | null)
        ?.closest?.(".terminal-pane[data-session-id]")
        ?.getAttribute("data-session-id");
      if (!id || !countsAsInput(e.key)) return;
      consider(id, keyRun(runs.current.get(id), performance.now()));
    };
    const onPress = (e: PointerEvent) => {
      const id = surfaceOf(e.target);
      if (id) runs.current.set(id, pressRun(performance.now()));
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onPress, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onPress, true);
    };
  }, []);

  // Files dropped on a terminal are pasted as quoted paths.
  const dropPoint = useRef<{ x: number; y: number } | null>(null);
  const paneAt = (x: number, y: number): string | null => {
    for (let el = document.elementFromPoint(x, y); el; el = el.parentElement) {
      if (el.classList.contains("terminal-pane") && el.classList.contains("is-visible"))
        return el.getAttribute("data-session-id");
    }
    return null;
  };
  const markDrop = (id: string | null) => {
    document.querySelectorAll(".is-file-drop-target").forEach((el) => el.classList.remove("is-file-drop-target"));
    if (id)
      document
        .querySelector(`.terminal-pane[data-session-id="${CSS.escape(id)}"]`)
        ?.classList.add("is-file-drop-target");
  };
  useEffect(() => {
    const over = (e: DragEvent) => {
      e.preventDefault();
      dropPoint.current = { x: e.clientX, y: e.clientY };
      markDrop(paneAt(e.clientX, e.clientY));
    };
    const leave = (e: DragEvent) => {
      if (!e.relatedTarget) markDrop(null);
    };
    const stop = (e: DragEvent) => {
      e.preventDefault();
      markDrop(null);
    };
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", stop);
    const unsubscribe = bridge.onFileDrop((payload) => {
      const point = dropPoint.current;
      dropPoint.current = null;
      markDrop(null);
      const text = dropText(Array.isArray(payload?.paths) ? payload.paths : []);
      const id = point ? paneAt(point.x, point.y) : activeRef.current;
      if (!id || !text) return;
      select(id);
      bridge.write(id, text, undefined as unknown as number, undefined as unknown as number, true);
      requestAnimationFrame(() => keyboards.current.get(id)?.focus());
    });
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", stop);
      unsubscribe();
    };
  }, [bridge, select]);

  // Tab menu: the terminal applications are asked for when it opens.
  useEffect(() => {
    if (splitMenu?.kind !== "tab") return;
    let live = true;
    setTerminalApps([]);
    bridge.terminalApps().then(
      (apps) => live && Array.isArray(apps) && setTerminalApps(apps as { id: string; name: string }[]),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, splitMenu]);

  const gate = useHostGate(bridge, connection, state === null);
  const theme = useMemo(() => resolveTerminalTheme(state?.terminalTheme), [state?.terminalTheme]);
  const scheme = prefs.dark ? theme.dark : theme.light;

  const activeGroup = groupOf(prefs.groups, active);
  splitRef.current.group = activeGroup;
  const visibleIds = activeGroup ? [...activeGroup.sessionIds] : active ? [active] : [];
  visibleIdsRef.current = visibleIds;
  const indicators = useMemo(() => {
    const map = new Map<string, TabIndicator>();
    for (const t of tabs)
      map.set(
        t.id,
        tabIndicator({
          isActive: t.id === active,
          session: t,
          taskbar: taskbar.get(t.id)?.value,
          activity: sessionActivity(activity, t),
          justCompleted: hold.has(t.id),
        }),
      );
    return map;
  }, [tabs, active, taskbar, activity, hold]);
  const unseen = useMemo(() => unseenByProject(state?.sessions ?? [], hold), [state?.sessions, hold]);

  if (!state) return <WaitingScreen bridge={bridge} connection={connection} gate={gate} />;

  const resumeTotal = tabs.filter((s) => resumeIds.has(s.id)).length;
  const resumed = tabs.filter((s) => resumeIds.has(s.id) && replayed.has(s.id)).length;
  const titleOf = (id: string) => state.sessions.find((s) => s.id === id)?.title || "Terminal";
  const menuGroup = splitMenu?.kind === "manage" ? prefs.groups.find((g) => g.id === splitMenu.groupId) : undefined;
  const tabMenuSession =
    splitMenu?.kind === "tab" ? state.sessions.find((s) => s.id === splitMenu.sessionId) : undefined;
  const folderPath =
    (active && state.sessions.find((s) => s.id === active)?.cwd) || (project?.path as string | undefined);

  const classes = [
    "app-shell",
    sidebarOpen ? "is-sidebar-open" : "is-sidebar-closed",
    narrow && "is-narrow",
    fullscreen && "is-fullscreen",
  ]
    .filter(Boolean)
    .join(" ");
  const prefsValue = {
    ...prefs,
    setSidebarAutoCollapse: (on: boolean) => {
      prefs.setAutoCollapse(on);
      if (!on) setSidebarOpen(true);
    },
  };
  return (
    <WindowPrefsContext.Provider value={prefsValue}>
      <div
        className={classes}
        data-modal={modal?.name}
        data-pairing={pairing.link ? "" : undefined}
        data-auto-collapse={prefs.autoCollapse ? "" : undefined}
      >
        <TitleBar
          bridge={bridge}
          state={state}
          project={project}
          onToggleSidebar={() => setSidebarOpen((o) => !o)}
          openDialog={openDialog}
        />
        <div className="workspace">
          <Sidebar
            bridge={bridge}
            state={state}
            projects={projects}
            leaving={leaving}
            unseen={unseen}
            activityOf={(s) => sessionActivity(activity, s)}
            onReorder={(ids) => {
              setProjectOrder(ids);
              bridge.reorderProjects(ids).catch(() => {
                setProjectOrder(null);
                void refresh();
              });
            }}
            onNewTerminal={async (projectId) => {
              if (stateRef.current?.currentProjectId !== projectId) {
                try {
                  await bridge.openProject(projectId);
                  await bridge.createSession(projectId, null);
                } catch {
                  // Nothing opened.
                }
                return;
              }
              try {
                const created = await bridge.createSession(projectId, null);
                if (created?.id) select(created.id);
              } catch {
                // Nothing opened.
              }
            }}
            onCloseAll={closeAll}
            openDialog={openDialog}
          />
          <main className="terminal-area">
            <NoticeStack
              notices={notices}
              state={state}
              onExpire={(id) => setNotices((l) => removeBanner(l, id))}
              onOpen={openNotice}
              onSeen={(n) => {
                setNotices((l) => removeBanner(l, n.noticeId));
                bridge.noteSessionViewed(n.sessionId).catch(() => undefined);
              }}
              onDismiss={(n) => setNotices((l) => removeBanner(l, n.noticeId))}
            />
            <div className="tab-bar">
              <TabStrip
                tabs={tabs}
                active={active}
                indicators={indicators}
                groups={prefs.groups}
                closing={closing}
                folderMissing={folderMissing}
                allowEdgeDrop={prefs.allowEdgeDrop}
                stack={() => stackRef.current}
                onSelect={select}
                onClose={(id) => void closeTab(id)}
                onMenu={(id, x, y) => setSplitMenu({ kind: "tab", sessionId: id, x, y })}
                onReorder={reorderTab}
                onDropSplit={(id, side) => active && makePair(active, id, side === "left" ? "first" : "second", id)}
                onDragSide={(side, dragging) => setDrop({ side, dragging })}
                onNew={() => void newTab()}
                onShellMenu={toggleShellMenu}
                onHover={(id, el) => setHover(id && el ? { sessionId: id, anchor: el } : null)}
              />
              <button
                type="button"
                className="icon-button split-button"
                title={
                  activeGroup ? "Manage split view" : active ? "New split view" : "Open two terminals side by side"
                }
                aria-label={activeGroup ? "Manage split view" : "New split view"}
                disabled={!active && tabs.length > 0}
                onClick={(e) => void splitButton(e.currentTarget)}
              >
                ◫
              </button>
              <button
                type="button"
                className="icon-button folder-button"
                title={`Open ${folderPath || "folder"} in the file manager`}
                aria-label={
                  active ? "Open this tab's folder in the file manager" : "Open the project folder in the file manager"
                }
                disabled={!active && !project}
                onClick={() =>
                  (active ? bridge.openSessionFolder(active) : bridge.openProjectFolder(project!.id)).catch(
                    () => undefined,
                  )
                }
              >
                <svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true">
                  <path
                    d="M1.5 4.5v8h13v-6.5h-7l-1.5-1.5z"
                    fill="none"
                    stroke="currentColor"
                    strokeWidth="1.3"
                    strokeLinejoin="round"
                  />
                </svg>
              </button>
            </div>
            <div ref={stackRef} className={`terminal-stack${activeGroup ? " has-split" : ""}`}>
              {tabs.map((s) => {
                const g = groupOf(prefs.groups, s.id);
                const visible = visibleIds.includes(s.id);
                if (!visible && !warm.has(s.id)) return null;
                const isActive = visible && s.id === active;
                const style = visible && g && g === activeGroup ? paneInset(g, g.sessionIds[0] === s.id) : undefined;
                return (
                  <div
                    key={s.id}
                    className={`pane-slot${visible ? " is-visible" : ""}${isActive ? " is-active" : ""}${closing.has(s.id) ? " is-closing" : ""}`}
                    style={style}
                    onPointerDownCapture={() => {
                      if (visible && !isActive) select(s.id);
                    }}
                  >
                    {visible && activeGroup && !isActive && (
                      <div className="pane-toolbar">
                        <span className="pane-toolbar-title">›_ {s.title || "Terminal"}</span>
                        <button
                          type="button"
                          className="icon-button"
                          aria-label="Manage split view"
                          onClick={(e) => {
                            const r = e.currentTarget.getBoundingClientRect();
                            setSplitMenu({ kind: "manage", groupId: activeGroup.id, x: r.right, y: r.top });
                          }}
                        >
                          ⋯
                        </button>
                        <button
                          type="button"
                          className="icon-button"
                          aria-label={`Close ${s.title || "Terminal"}`}
                          onClick={() => void closeTab(s.id)}
                        >
                          ×
                        </button>
                      </div>
                    )}
                    <TerminalView
                      bridge={bridge}
                      sessionId={s.id}
                      cwd={s.cwd}
                      visible={visible}
                      active={isActive}
                      claimOnActivate={!autoActivated.has(s.id)}
                      pathLinks={state.terminalPathLinks !== false}
                      highContrast={theme.settings.highContrast}
                      scheme={scheme}
                      syncDebug={state.syncDebug === true}
                      registerKeyboard={registerKeyboard}
                      registerPreview={registerPreview}
                      onReplayed={noteReplayed}
                    />
                  </div>
                );
              })}
              {activeGroup && (
                <Divider
                  group={activeGroup}
                  stack={() => stackRef.current}
                  onRatio={(ratio) => updateGroup(activeGroup.id, (g) => ({ ...g, ratio }))}
                  onResizing={prefs.setResizing}
                />
              )}
              {drop.dragging &&
                prefs.allowEdgeDrop &&
                active &&
                active !== drop.dragging &&
                !activeGroup &&
                !groupOf(prefs.groups, drop.dragging) && <DropTargets side={drop.side} />}
              {tabs.length === 0 && (
                <div className="empty-stack">
                  {folderMissing ? (
                    <MissingFolderPanel
                      bridge={bridge}
                      projectId={String(project?.id ?? "")}
                      path={String(project?.path ?? "")}
                    />
                  ) : (
                    <>
                      <strong>No open terminals</strong>
                      <span>{`Start a session in ${String(project?.name ?? "")}.`}</span>
                      <div className="split-new">
                        <button type="button" className="button is-primary" onClick={() => void newTab()}>
                          New terminal
                        </button>
                        <button
                          type="button"
                          className="button is-primary shell-menu-caret"
                          aria-label="Choose a terminal to open"
                          onClick={(e) => toggleShellMenu(e.currentTarget)}
                        >
                          ▾
                        </button>
                      </div>
                    </>
                  )}
                </div>
              )}
            </div>
            <StatusBar state={state} onScreen={new Set(visibleIds)} />
          </main>
        </div>
        {splitMenu?.kind === "picker" && (
          <PickerMenu
            menu={splitMenu}
            tabs={tabs}
            groups={prefs.groups}
            onClose={() => setSplitMenu(null)}
            onNew={() => void newTerminalInPair(splitMenu.anchorId)}
            onPick={(id) => {
              const replaced = splitMenu.replaceId;
              if (!replaced) return makePair(splitMenu.anchorId, id, "second", splitMenu.anchorId);
              const g = groupOf(prefs.groups, replaced);
              if (g)
                updateGroup(g.id, (x) => ({
                  ...x,
                  sessionIds: x.sessionIds.map((s) => (s === replaced ? id : s)) as [string, string],
                }));
              sendOrder(swapTabs(order, replaced, id));
              if (active === replaced) select(id);
              setSplitMenu(null);
            }}
          />
        )}
        {splitMenu?.kind === "manage" && menuGroup && (
          <ManageMenu
            group={menuGroup}
            at={splitMenu}
            titleOf={titleOf}
            onClose={() => setSplitMenu(null)}
            onLayout={() => {
              updateGroup(menuGroup.id, (g) => ({ ...g, layout: g.layout === "stacked" ? "side-by-side" : "stacked" }));
              setSplitMenu(null);
            }}
            onReverse={() => {
              const [a, b] = menuGroup.sessionIds;
              updateGroup(menuGroup.id, (g) => ({ ...g, sessionIds: [b, a] }));
              sendOrder(swapTabs(order, a, b));
              setSplitMenu(null);
            }}
            onReplace={() => {
              const replaceId = active && menuGroup.sessionIds.includes(active) ? active : menuGroup.sessionIds[0];
              const anchorId = menuGroup.sessionIds.find((x) => x !== replaceId)!;
              setSplitMenu({ kind: "picker", anchorId, replaceId, x: splitMenu.x, y: splitMenu.y });
            }}
            onSeparate={() => {
              updateGroup(menuGroup.id, () => null);
              setSplitMenu(null);
            }}
            onClosePane={(id) => {
              setSplitMenu(null);
              void closeTab(id);
            }}
          />
        )}
        {splitMenu?.kind === "tab" && tabMenuSession && (
          <Menu
            label={tabMenuSession.title || "Terminal tab"}
            className="split-menu tab-menu"
            at={splitMenu}
            onClose={() => setSplitMenu(null)}
          >
            <div className="chrome-menu-heading">
              <strong>{tabMenuSession.title || "Terminal tab"}</strong>
            </div>
            {groupOf(prefs.groups, tabMenuSession.id) ? (
              <>
                <MenuItem
                  onSelect={() => {
                    const g = groupOf(prefs.groups, tabMenuSession.id)!;
                    setSplitMenu({ kind: "manage", groupId: g.id, x: splitMenu.x, y: splitMenu.y });
                  }}
                >
                  Manage split view
                </MenuItem>
                <MenuItem
                  onSelect={() => {
                    const g = groupOf(prefs.groups, tabMenuSession.id)!;
                    updateGroup(g.id, () => null);
                    setSplitMenu(null);
                  }}
                >
                  Separate split view
                </MenuItem>
              </>
            ) : (
              <>
                {active && active !== tabMenuSession.id && !groupOf(prefs.groups, active) && (
                  <MenuItem onSelect={() => makePair(active, tabMenuSession.id, "second", active)}>
                    New split view with current tab
                  </MenuItem>
                )}
                <MenuItem
                  onSelect={() =>
                    setSplitMenu({ kind: "picker", anchorId: tabMenuSession.id, x: splitMenu.x, y: splitMenu.y })
                  }
                >
                  Add tab to new split view
                </MenuItem>
              </>
            )}
            <MenuSeparator />
            {terminalApps.map((app) => (
              <MenuItem
                key={app.id}
                onSelect={() => {
                  setSplitMenu(null);
                  bridge.openInTerminal(tabMenuSession.id, app.id).catch(() => undefined);
                }}
              >
                {`Open in ${app.name}`}
              </MenuItem>
            ))}
            <MenuItem
              onSelect={() => {
                setSplitMenu(null);
                openDialog("renameTab", tabMenuSession.id);
              }}
            >
              Rename tab…
            </MenuItem>
            <MenuItem
              danger
              onSelect={() => {
                setSplitMenu(null);
                void closeTab(tabMenuSession.id);
              }}
            >
              Close tab
            </MenuItem>
          </Menu>
        )}
        {shellMenu && (
          <ShellMenu
            bridge={bridge}
            profiles={profiles}
            defaultId={(state.defaultShellId as string | undefined) ?? null}
            digits={digits}
            swap={swap}
            at={shellMenu}
            onOpenProfile={openProfile}
            onEditLauncher={(id) => {
              setShellMenu(null);
              openDialog("launcher", id);
            }}
            onClose={() => setShellMenu(null)}
          />
        )}
        <TabPreview
          hover={hover}
          title={titleOf}
          cwd={(id) => String(state.sessions.find((s) => s.id === id)?.cwd ?? "")}
          status={(id) => {
            const s = state.sessions.find((x) => x.id === id);
            return s ? statusText(s, indicators.get(id)?.dot) : "";
          }}
          provider={(id) => previews.current.get(id)}
          blocked={(id) =>
            !previewAllowed({
              closing: closing.has(id) || !state.sessions.some((s) => s.id === id),
              overlayOpen: modal !== null || splitMenu !== null,
              dragging: drop.dragging !== null,
              visible: visibleIds.includes(id),
            })
          }
        />
        {confirmDialog}
        {fullscreenHint && (
          <div className="fullscreen-hint" role="status">
            Press F11 to exit full screen
          </div>
        )}
        {state && <Dialogs bridge={bridge} state={state} onState={receive} />}
        {gate}
        {resumePhase === "shown" && (
          <div className="resume-screen" {...dragHandlers(bridge)}>
            <div className="window-controls-bar" />
            <div className="replay-spinner" />
            <span className="resume-text">
              {resumeTotal > 0 ? `Resuming sessions ${resumed}/${resumeTotal}` : "Resuming sessions…"}
            </span>
          </div>
        )}
      </div>
    </WindowPrefsContext.Provider>
  );
}
