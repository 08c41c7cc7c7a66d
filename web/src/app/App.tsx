// The root of the page: the window's copy of the host's state, the active tab,
// the resume screen, and one terminal pane per session of the shown project.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState, FocusRequest, TerminalSession } from "../bridge/types";
import { snapshotCache } from "../terminal/snapshot-cache";
import { resolveTerminalTheme } from "../terminal/theme";
import { TerminalView } from "../terminal/TerminalView";
import { readZoom, stepZoom, writeZoom, zoomKey } from "../terminal/viewport";
import { startResumeMonitor } from "./resume-monitor";
import { reconcileSince, type SinceEntry } from "./since-map";

type ResumePhase = "undecided" | "shown" | "lifted";

const LEGACY_NOTICE_KEY = "quorvane-completion-notice";
const PRESENCE_MS = 2000;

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

function prefersDark(): boolean {
  return typeof matchMedia === "undefined" || !matchMedia("(prefers-color-scheme: light)").matches;
}

export function App({ bridge }: { bridge: QuorvaneBridge }) {
  const [state, setState] = useState<DesktopState | null>(null);
  const [chosen, setActive] = useState<string | null>(null);
  const [activity, setActivity] = useState<Map<string, SinceEntry>>(new Map());
  const [taskbar, setTaskbar] = useState<Map<string, SinceEntry>>(new Map());
  const [resumePhase, setResumePhase] = useState<ResumePhase>("undecided");
  const [resumeIds, setResumeIds] = useState<Set<string>>(new Set());
  const [replayed, setReplayed] = useState<Set<string>>(new Set());
  const [dark, setDark] = useState(prefersDark());
  const stateRef = useRef<DesktopState | null>(null);
  const activeRef = useRef<string | null>(null);
  const replayedRef = useRef<Set<string>>(new Set());
  const phaseRef = useRef<ResumePhase>("undecided");
  phaseRef.current = resumePhase;

  const receive = useCallback((next: DesktopState) => {
    if (!next || !Array.isArray(next.sessions)) return;
    stateRef.current = next;
    setState(next);
  }, []);

  // Keeping the state current.
  useEffect(() => {
    const refresh = () => bridge.getState().then(receive, () => undefined);
    void refresh();
    const subs = [
      bridge.onState(receive),
      bridge.onHostConnection((c) => {
        if (c?.state === "connected") void refresh();
      }),
      bridge.onActivity((e) =>
        setActivity((m) => {
          const held = m.get(e.sessionId);
          if (held && held.value === e.activity && held.since === e.since) return m;
          return new Map(m).set(e.sessionId, { value: e.activity, since: e.since });
        }),
      ),
      bridge.onTaskbar((e) =>
        setTaskbar((m) => {
          const held = m.get(e.sessionId);
          if (held && JSON.stringify(held.value) === JSON.stringify(e.taskbar) && held.since === e.since) return m;
          return new Map(m).set(e.sessionId, { value: e.taskbar, since: e.since });
        }),
      ),
    ];
    return () => subs.forEach((u) => u());
  }, [bridge, receive]);

  useEffect(() => {
    if (typeof matchMedia === "undefined") return;
    const query = matchMedia("(prefers-color-scheme: light)");
    const onChange = () => setDark(!query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  // Every state: reconcile the per-session maps and keep only live sessions' snapshots.
  useEffect(() => {
    if (!state) return;
    const ids = state.sessions.map((s) => s.id);
    snapshotCache.retain(ids);
    setActivity((m) => reconcileSince(m, state.sessions, "activity", "activitySince"));
    setTaskbar((m) => reconcileSince(m, state.sessions, "taskbar", "taskbarSince"));
  }, [state]);

  const sessions = useMemo(() => shownSessions(state), [state]);

  // The active tab: the one chosen while its session is shown, else the state's selection or the first tab.
  const active = useMemo(() => {
    if (chosen && sessions.some((s) => s.id === chosen)) return chosen;
    const selected = sessions.find((s) => s.id === state?.selectedSessionId);
    return selected?.id ?? sessions[0]?.id ?? null;
  }, [chosen, sessions, state?.selectedSessionId]);

  activeRef.current = active;

  const sentActive = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (!state || sentActive.current === active) return;
    sentActive.current = active;
    bridge.setActiveSession(active).catch(() => undefined);
  }, [bridge, state, active]);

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
      setActive(request.sessionId);
    },
    [bridge],
  );
  useEffect(() => {
    bridge.takeFocusSession().then(
      (r) => void bringToFront(r),
      () => undefined,
    );
    const unsubscribe = bridge.onFocusSession((r) => void bringToFront(r));
    try {
      const legacy = localStorage.getItem(LEGACY_NOTICE_KEY);
      if (legacy !== null) {
        localStorage.removeItem(LEGACY_NOTICE_KEY);
        if (legacy === "false") bridge.setCompletionNoticeEnabled(false).catch(() => undefined);
      }
    } catch {
      // No storage: nothing to migrate.
    }
    return unsubscribe;
  }, [bridge, bringToFront]);

  // Resume screen.
  useEffect(() => {
    if (!state || phaseRef.current !== "undecided") return;
    if (state.resume && Array.isArray(state.resume.sessionIds)) {
      setResumeIds(new Set(state.resume.sessionIds));
      setResumePhase("shown");
    } else setResumePhase("lifted");
  }, [state]);

  useEffect(() => {
    if (resumePhase !== "shown") return;
    const shownAt = performance.now();
    return startResumeMonitor(
      () => {
        const current = stateRef.current;
        if (!current) return false;
        const shown = shownSessions(current);
        if (shown.length === 0) return true;
        const onScreen = shown.filter((s) => s.id === activeRef.current);
        return onScreen.length > 0 && onScreen.every((s) => replayedRef.current.has(s.id));
      },
      (reason) => {
        bridge.logDebug(`[resume] screen lifted after ${Math.round(performance.now() - shownAt)}ms (${reason})`);
        setResumePhase("lifted");
      },
    );
  }, [bridge, resumePhase]);

  const noteReplayed = useCallback(
    (sessionId: string) => {
      bridge.noteSessionResumed(sessionId).catch(() => undefined);
      if (phaseRef.current === "lifted") return;
      replayedRef.current = new Set(replayedRef.current).add(sessionId);
      setReplayed(replayedRef.current);
    },
    [bridge],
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

  // Window zoom keys (the terminals swallow them so that they arrive here).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const direction = zoomKey(e);
      if (direction === null) return;
      e.preventDefault();
      const next = stepZoom(readZoom(), direction);
      writeZoom(next);
      bridge.windowSetZoom(next / 100).catch(() => undefined);
      window.dispatchEvent(new Event("quorvane:zoom-settled"));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [bridge]);

  const theme = useMemo(() => resolveTerminalTheme(state?.terminalTheme), [state?.terminalTheme]);
  const scheme = dark ? theme.dark : theme.light;

  if (!state) {
    return (
      <div className="waiting-screen" role="status">
        <div className="replay-spinner" />
        <span>Waiting for the Quorvane host…</span>
      </div>
    );
  }

  const resumeTotal = sessions.filter((s) => resumeIds.has(s.id)).length;
  const resumed = sessions.filter((s) => resumeIds.has(s.id) && replayed.has(s.id)).length;

  return (
    <div className="app" data-activity={activity.size} data-taskbar={taskbar.size}>
      <div className="tab-strip" role="tablist">
        {sessions.map((s) => (
          <button
            key={s.id}
            role="tab"
            type="button"
            className={`tab${s.id === active ? " is-active" : ""}`}
            aria-selected={s.id === active}
            onClick={() => setActive(s.id)}
          >
            {s.title || "Terminal"}
          </button>
        ))}
      </div>
      <div className="terminal-stack">
        {sessions.map((s) => (
          <TerminalView
            key={s.id}
            bridge={bridge}
            sessionId={s.id}
            cwd={s.cwd}
            visible={s.id === active}
            active={s.id === active}
            claimOnActivate={true}
            pathLinks={state.terminalPathLinks !== false}
            highContrast={theme.settings.highContrast}
            scheme={scheme}
            syncDebug={state.syncDebug === true}
            onReplayed={noteReplayed}
          />
        ))}
      </div>
      {resumePhase === "shown" && (
        <div className="resume-screen" onPointerDown={() => bridge.windowStartDrag().catch(() => undefined)}>
          <div className="window-controls-bar" />
          <div className="replay-spinner" />
          <span className="resume-text">
            {resumeTotal > 0 ? `Resuming sessions ${resumed}/${resumeTotal}` : "Resuming sessions…"}
          </span>
        </div>
      )}
    </div>
  );
}
