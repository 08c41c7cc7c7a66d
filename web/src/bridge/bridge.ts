// `window.quorvane`: the one object through which every part of the page
// reaches the application and the host.

import type { EventHub, EventName } from "./events";
import type { Invoke } from "./transport";
import type {
  ActivityEvent,
  DataEvent,
  DesktopState,
  FocusRequest,
  Grid,
  GridEvent,
  HostConnection,
  ModeEvent,
  ResumePosition,
  SessionSnapshot,
  TaskbarEvent,
  TerminalSession,
} from "./types";

export type Estimate = (split: boolean) => Grid;

/** Commands the application answers with null without waiting; the page does not wait either. */
const AT_ONCE = new Set([
  "write_session",
  "resize_session",
  "detach_session",
  "release_session_viewport",
  "log_debug",
  "notify_completion",
]);

/**
 * The commands whose arguments map one to one onto the method's parameters:
 * method name, command name, argument names in parameter order. A missing
 * trailing argument travels as null.
 */
const PLAIN_COMMANDS = [
  ["getState", "get_state", []],
  ["renameProject", "rename_project", ["projectId", "name"]],
  ["removeProject", "remove_project", ["projectId"]],
  ["setProjectPersistent", "set_project_persistent", ["projectId", "persistent"]],
  ["restoreProjectFolder", "restore_project_folder", ["projectId"]],
  ["reorderProjects", "reorder_projects", ["projectIds"]],
  ["closeSession", "close_session", ["sessionId"]],
  ["sessionRunningPrograms", "session_running_programs", ["sessionId"]],
  ["renameSession", "rename_session", ["sessionId", "title"]],
  ["openSessionFolder", "open_session_folder", ["sessionId"]],
  ["openProjectFolder", "open_project_folder", ["projectId"]],
  ["revealPath", "reveal_path", ["path"]],
  ["pathsExist", "paths_exist", ["paths"]],
  ["reorderSessions", "reorder_sessions", ["projectId", "sessionIds"]],
  ["detachSession", "detach_session", ["sessionId"]],
  ["releaseSessionViewport", "release_session_viewport", ["sessionId"]],
  ["selectShell", "select_shell", ["sessionId", "shellId"]],
  ["setActiveSession", "set_active_session", ["sessionId"]],
  ["noteSessionViewed", "note_session_viewed", ["sessionId"]],
  ["noteDesktopInput", "note_desktop_input", []],
  ["noteSessionResumed", "note_session_resumed", ["sessionId"]],
  ["takeFocusSession", "take_focus_session", []],
  ["terminalApps", "terminal_apps", []],
  ["openInTerminal", "open_in_terminal", ["sessionId", "app"]],
  ["copyText", "copy_text", ["text"]],
  ["readClipboard", "read_clipboard", []],
  ["wheelScrollLines", "wheel_scroll_lines", []],
  ["logDebug", "log_debug", ["message"]],
  ["openExternalUrl", "open_url", ["url"]],
  ["startPairing", "start_pairing", []],
  ["endPairing", "end_pairing", ["token"]],
  ["retryOverlay", "retry_overlay", []],
  ["setCustomRelays", "set_custom_relays", ["urls", "token"]],
  ["revokeDevice", "revoke_device", ["deviceId"]],
  ["clearAccountCa", "clear_account_ca", []],
  ["trustAccountCa", "trust_account_ca", []],
  ["setDevicePortBridging", "set_device_port_bridging", ["deviceId", "bridging"]],
  ["reloadPortBridges", "reload_port_bridges", ["deviceId"]],
  ["refreshFirewall", "refresh_firewall", []],
  ["allowThroughFirewall", "allow_through_firewall", []],
  ["dismissFirewallPrompt", "dismiss_firewall_prompt", []],
  ["setDefaultShell", "set_default_shell", ["shellId"]],
  ["saveLauncher", "save_launcher", ["launcher"]],
  ["deleteLauncher", "delete_launcher", ["launcherId"]],
  ["setDefaultTerminal", "set_default_terminal", []],
  ["unsetDefaultTerminal", "unset_default_terminal", []],
  ["setTerminalTheme", "set_terminal_theme", ["darkSchemeId", "lightSchemeId", "highContrast"]],
  ["setOpenProjectsInNewWindows", "set_open_projects_in_new_windows", ["enabled"]],
  ["setFollowWorkingDirectory", "set_follow_working_directory", ["enabled"]],
  ["setSyncDebug", "set_sync_debug", ["enabled"]],
  ["setKeepDeviceAwake", "set_keep_device_awake", ["enabled"]],
  ["setKeepScreenOn", "set_keep_screen_on", ["enabled"]],
  ["setCrashReports", "set_crash_reports", ["enabled"]],
  ["setTerminalPathLinks", "set_terminal_path_links", ["enabled"]],
  ["setConfirmCloseRunning", "set_confirm_close_running", ["enabled"]],
  ["setForwardTerminalNotices", "set_forward_terminal_notices", ["enabled"]],
  ["setCompletionNoticeEnabled", "set_completion_notice_enabled", ["enabled"]],
  ["setCompletionNoticeThreshold", "set_completion_notice_threshold", ["thresholdMs"]],
  ["setDesktopPrefs", "set_desktop_prefs", ["prefs"]],
  ["migrateDesktopPrefs", "migrate_desktop_prefs", ["prefs"]],
  ["updateStatus", "update_status", []],
  ["checkForUpdate", "check_for_update", []],
  ["installUpdate", "install_update", []],
  ["hostConnection", "host_connection", []],
  ["startHost", "start_host", ["dontAsk"]],
  ["refresh", "refresh", []],
  ["stopHost", "stop_host", []],
  ["bootStatus", "boot_status", []],
  ["setBoot", "boot_set", ["enabled"]],
  ["serviceStatus", "service_status", []],
  ["setService", "service_set", ["enabled"]],
  ["shellIntegrationStatus", "shell_integration_status", []],
  ["setShellIntegration", "shell_integration_set", ["enabled"]],
  ["windowStartDrag", "window_start_drag", []],
  ["windowToggleMaximize", "window_toggle_maximize", []],
  ["windowIsMaximized", "window_is_maximized", []],
  ["windowIsFullscreen", "window_is_fullscreen", []],
  ["windowSetFullscreen", "window_set_fullscreen", ["fullscreen"]],
  ["windowSetZoom", "window_set_zoom", ["factor"]],
] as const;

/** Subscription methods and the event each listens to. */
const SUBSCRIPTIONS = [
  ["onState", "desktop-state"],
  ["onData", "desktop-data"],
  ["onGrid", "desktop-grid"],
  ["onTuiMode", "desktop-mode"],
  ["onActivity", "desktop-activity"],
  ["onTaskbar", "desktop-taskbar"],
  ["onCompletion", "desktop-completion"],
  ["onNoticeClear", "desktop-notice-clear"],
  ["onFocusSession", "desktop-focus-session"],
  ["onPairingSucceeded", "pairing-succeeded"],
  ["onHostConnection", "host-connection"],
  ["onUpdateStatus", "update-status"],
  ["onFileDrop", "file-drop"],
] as const satisfies readonly (readonly [string, EventName])[];

type Unsubscribe = () => void;
type Sub<T> = (cb: (payload: T) => void) => Unsubscribe;
type Plain = { [K in (typeof PLAIN_COMMANDS)[number][0]]: (...args: unknown[]) => Promise<unknown> };

export interface QuorvaneBridge extends Omit<Plain, "getState" | "takeFocusSession" | "readClipboard"> {
  getState(): Promise<DesktopState>;
  takeFocusSession(): Promise<FocusRequest | null>;
  readClipboard(): Promise<string>;
  createProject(size?: Grid): Promise<unknown>;
  openProject(projectId: string, size?: Grid): Promise<unknown>;
  createSession(projectId: string, shellId?: string | null, size?: Grid): Promise<TerminalSession>;
  openTerminalAtPath(path: string, size?: Grid): Promise<unknown>;
  write(sessionId: string, data: string, cols: number, rows: number, paste?: boolean): void;
  resize(sessionId: string, cols: number, rows: number, claim?: boolean): void;
  attachSession(
    sessionId: string,
    cols: number,
    rows: number,
    claim?: boolean,
    from?: ResumePosition | null,
    /** The lines the pane keeps above its screen: a whole replay leaves out what would only scroll past them. */
    scrollback?: number | null,
  ): Promise<SessionSnapshot>;
  notifyCompletion(
    notice: { noticeId: string; sessionId: string; projectId: string },
    title: string,
    body: string,
  ): void;
  requestNotificationPermission(): Promise<void>;
  onState: Sub<DesktopState>;
  onData: Sub<DataEvent>;
  onGrid: Sub<GridEvent>;
  onTuiMode: Sub<ModeEvent>;
  onActivity: Sub<ActivityEvent>;
  onTaskbar: Sub<TaskbarEvent>;
  onCompletion: Sub<Record<string, unknown>>;
  onNoticeClear: Sub<{ sessionIds: string[] }>;
  onFocusSession: Sub<FocusRequest>;
  onPairingSucceeded: Sub<unknown>;
  onHostConnection: Sub<HostConnection>;
  onUpdateStatus: Sub<unknown>;
  onFileDrop: Sub<{ paths: string[] }>;
}

/**
 * Builds the bridge. `dataReady` settles once the `desktop-data` listener is in
 * place: an attachment waits for it, so no output pushed right after the host
 * answers can be missed.
 */
export function createBridge(
  invoke: Invoke,
  hub: EventHub,
  dataReady: Promise<void>,
  estimate: Estimate,
): QuorvaneBridge {
  const call = (cmd: string, args: Record<string, unknown> | null): Promise<unknown> => {
    if (AT_ONCE.has(cmd)) {
      // Not awaited and its failure not observed: the application answers at once anyway.
      invoke(cmd, args).catch(() => undefined);
      return Promise.resolve(null);
    }
    return invoke(cmd, args);
  };
  const bridge: Record<string, unknown> = {};
  for (const [method, cmd, names] of PLAIN_COMMANDS) {
    bridge[method] = (...values: unknown[]) => {
      if (names.length === 0) return call(cmd, null);
      const args: Record<string, unknown> = {};
      names.forEach((name, i) => {
        args[name] = values[i] === undefined ? null : values[i];
      });
      return call(cmd, args);
    };
  }
  for (const [method, event] of SUBSCRIPTIONS) {
    bridge[method] = (cb: (payload: unknown) => void) => hub.subscribe(event, cb);
  }
  const sized = (size: Grid | undefined, split = false) => size ?? estimate(split);
  Object.assign(bridge, {
    createProject: (size?: Grid) => call("create_project", { ...sized(size) }),
    openProject: (projectId: string, size?: Grid) => call("open_project", { projectId, ...sized(size) }),
    createSession: (projectId: string, shellId?: string | null, size?: Grid) => {
      const args: Record<string, unknown> = { projectId, ...sized(size) };
      if (shellId) args.shellId = shellId;
      return call("create_session", args);
    },
    openTerminalAtPath: (path: string, size?: Grid) => call("open_terminal_at_path", { path, ...sized(size) }),
    write: (sessionId: string, data: string, cols: number, rows: number, paste = false) => {
      void call("write_session", { sessionId, data, cols, rows, paste });
    },
    resize: (sessionId: string, cols: number, rows: number, claim = false) => {
      void call("resize_session", { sessionId, cols, rows, claim });
    },
    detachSession: (sessionId: string) => {
      void call("detach_session", { sessionId });
    },
    releaseSessionViewport: (sessionId: string) => {
      void call("release_session_viewport", { sessionId });
    },
    logDebug: (message: string) => {
      void call("log_debug", { message });
    },
    attachSession: async (
      sessionId: string,
      cols: number,
      rows: number,
      claim = false,
      from?: ResumePosition | null,
      scrollback?: number | null,
    ) => {
      await dataReady;
      return call("attach_session", {
        sessionId,
        cols,
        rows,
        claim,
        fromOffset: from ? from.offset : null,
        fromStream: from ? from.streamId : null,
        scrollback: scrollback ?? null,
      });
    },
    notifyCompletion: (
      notice: { noticeId: string; sessionId: string; projectId: string },
      title: string,
      body: string,
    ) => {
      void call("notify_completion", {
        noticeId: notice.noticeId,
        sessionId: notice.sessionId,
        projectId: notice.projectId,
        title,
        body,
      });
    },
    requestNotificationPermission: async () => {
      try {
        if (typeof Notification !== "undefined" && Notification.permission === "default") {
          await Notification.requestPermission();
        }
      } catch {
        // The answer changes nothing here: the host raises the notification.
      }
    },
  });
  return bridge as unknown as QuorvaneBridge;
}
