// The records the page exchanges with the application and the host. Only the
// members the page reads are typed; the rest pass through untouched.

export interface Grid {
  cols: number;
  rows: number;
}

export interface SessionSegment extends Grid {
  data: string;
}

/** The answer of `attach_session`: the history from `startOffset` to `endOffset`. */
export interface SessionSnapshot {
  segments: SessionSegment[];
  startOffset: number;
  endOffset: number;
  streamId: string;
}

export interface TerminalSession {
  id: string;
  projectId: string;
  title?: string;
  cwd?: string;
  activity?: string;
  activitySince?: string | number;
  taskbar?: unknown;
  taskbarSince?: string | number;
  [key: string]: unknown;
}

export interface Project {
  id: string;
  name?: string;
  [key: string]: unknown;
}

export interface ResumeState {
  sessionIds: string[];
  [key: string]: unknown;
}

export interface TerminalSchemeWire {
  id?: unknown;
  name?: unknown;
  mode?: unknown;
  background?: unknown;
  foreground?: unknown;
  cursor?: unknown;
  cursorAccent?: unknown;
  selectionBackground?: unknown;
  ansi?: unknown;
}

export interface TerminalThemeSettings {
  darkSchemeId?: string;
  lightSchemeId?: string;
  highContrast?: boolean;
  dark?: TerminalSchemeWire;
  light?: TerminalSchemeWire;
  options?: unknown[];
}

export interface DesktopState {
  projects: Project[];
  sessions: TerminalSession[];
  currentProjectId?: string | null;
  selectedSessionId?: string | null;
  terminalTheme?: TerminalThemeSettings;
  terminalPathLinks?: boolean;
  syncDebug?: boolean;
  resume?: ResumeState;
  lookHereSessionIds?: string[];
  [key: string]: unknown;
}

export interface HostConnection {
  state: "connecting" | "starting" | "connected" | "missing" | "lost" | "hostOlder";
  dontAsk: boolean;
}

export interface DataEvent {
  sessionId: string;
  data: string;
  offset: number;
}

export interface GridEvent extends Grid {
  sessionId: string;
  offset: number;
}

export interface ModeEvent {
  sessionId: string;
  mode: unknown;
  offset: number;
}

export interface ActivityEvent {
  sessionId: string;
  activity: string;
  since: number;
}

export interface TaskbarEvent {
  sessionId: string;
  taskbar: unknown;
  since: number;
}

export interface FocusRequest {
  projectId: string;
  sessionId: string;
}

/** Where a resumed pane asks the host to continue from. */
export interface ResumePosition {
  offset: number;
  streamId: string;
}
