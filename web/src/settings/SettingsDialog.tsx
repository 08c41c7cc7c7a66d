// The settings dialog: the host's settings, sent one change at a time; the
// background host and shell integration; relays, updates and diagnostics.
// The window's own preferences (appearance, sidebar, splits, tab shortcuts)
// are handed in by the window chrome that keeps them.

import { useEffect, useRef, useState, type ReactNode } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState } from "../bridge/types";
import { errorText, Sheet } from "../dialogs/Sheet";
import { splitShells, type ShellProfile } from "../launchers/launcher";
import { resolveTerminalTheme, SCHEMES } from "../terminal/theme";
import { AGENT_PROMPT } from "./agent-prompt";
import {
  changelogOf,
  durationWords,
  parseRelayAddresses,
  relayHost,
  thresholdIndex,
  THRESHOLDS,
  updateRow,
  type UpdateStatus,
} from "./settings-model";

export type Section = "general" | "appearance" | "workspace" | "notifications" | "about";
const SECTIONS: [Section, string, string][] = [
  ["general", "General", "⚙"],
  ["appearance", "Appearance", "◐"],
  ["workspace", "Workspace", "▦"],
  ["notifications", "Notifications", "✉"],
  ["about", "About", "ℹ"],
];

/** The window's preferences, owned by the chrome. */
export interface WindowPrefs {
  appearance: "system" | "light" | "dark";
  autoCollapseSidebar: boolean;
  edgeDropSplit: boolean;
  tabShortcuts: boolean;
}

// Remembered for the life of the page.
let lastSection: Section = "general";
const hostStatus: {
  service: { available?: boolean; enabled?: boolean; needsApproval?: boolean } | null;
  shell: { available?: boolean; enabled?: boolean } | null;
} = { service: null, shell: null };

function Toggle(props: {
  title: string;
  description?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  unknown?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className={`settings-toggle${props.unknown ? " is-unknown" : ""}`}>
      <span className="settings-text">
        <b>{props.title}</b>
        {props.description && <small>{props.description}</small>}
      </span>
      <input
        type="checkbox"
        role="switch"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
    </label>
  );
}

const quiet = (p: Promise<unknown>) => void p.catch(() => undefined);

export function SettingsDialog(props: {
  bridge: QuorvaneBridge;
  state: DesktopState;
  onClose: () => void;
  prefs?: WindowPrefs;
  onPrefs?: (prefs: WindowPrefs) => void;
  paintingDark?: boolean;
}) {
  const [section, setSection] = useState<Section>(lastSection);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const choose = (s: Section, focus = false) => {
    lastSection = s;
    setSection(s);
    if (focus) tabs.current[SECTIONS.findIndex(([id]) => id === s)]?.focus();
  };
  const onTabKey = (e: React.KeyboardEvent) => {
    const i = SECTIONS.findIndex(([id]) => id === section);
    const n = SECTIONS.length;
    const to = { ArrowRight: (i + 1) % n, ArrowLeft: (i + n - 1) % n, Home: 0, End: n - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    choose(SECTIONS[to][0], true);
  };
  const icon = SECTIONS.find(([id]) => id === section)![2];
  return (
    <Sheet label="Settings" className="settings-modal" onClose={props.onClose}>
      <div className="modal-kicker"> Settings</div>
      <h2>Desktop host</h2>
      <div className="settings-tabs" role="tablist" aria-label="Settings sections" onKeyDown={onTabKey}>
        {SECTIONS.map(([id, label, glyph], i) => (
          <button
            key={id}
            ref={(el) => {
              tabs.current[i] = el;
            }}
            type="button"
            role="tab"
            id={`settings-tab-${id}`}
            aria-selected={id === section}
            aria-controls="settings-panel"
            tabIndex={id === section ? 0 : -1}
            className={id === section ? "is-selected" : ""}
            onClick={() => choose(id)}
          >
            <span aria-hidden="true">{glyph}</span> {label}
          </button>
        ))}
      </div>
      <div className="settings-illustration" aria-hidden="true">
        {icon}
      </div>
      <div id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${section}`}>
        {section === "general" && <General {...props} />}
        {section === "appearance" && <Appearance {...props} />}
        {section === "workspace" && <Workspace {...props} />}
        {section === "notifications" && <Notifications {...props} />}
        {section === "about" && <About {...props} />}
      </div>
    </Sheet>
  );
}

type Props = Parameters<typeof SettingsDialog>[0];

function General({ bridge, state }: Props) {
  const profiles = (Array.isArray(state.shells) ? state.shells : []) as ShellProfile[];
  const { shells, launchers } = splitShells(profiles);
  const [, redraw] = useState(0);
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirmRef = useRef<HTMLDivElement>(null);

  const askStatuses = () => {
    bridge.serviceStatus().then(
      (s) => {
        hostStatus.service = s as typeof hostStatus.service;
        redraw((n) => n + 1);
      },
      () => undefined,
    );
    bridge.shellIntegrationStatus().then(
      (s) => {
        hostStatus.shell = s as typeof hostStatus.shell;
        redraw((n) => n + 1);
      },
      () => undefined,
    );
  };
  useEffect(askStatuses, [bridge]); // asked each time the section shows
  useEffect(() => {
    if (confirm) confirmRef.current?.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }, [confirm]);

  const act = async (run: () => Promise<unknown>, then?: () => void) => {
    setBusy(true);
    setError(null);
    try {
      await run();
      setConfirm(false);
      then?.();
    } catch (e) {
      setError(errorText(e) || "Something went wrong.");
    } finally {
      setBusy(false);
    }
  };
  const service = hostStatus.service;
  const shell = hostStatus.shell;
  const serviceText = !service
    ? "Your phone and other terminal apps can reach your terminals without the app open. The host restarts if it stops unexpectedly. Quitting Quorvane ends it until you log in or open the app again."
    : service.available === false
      ? "Only the installed app starts its host at login."
      : service.needsApproval
        ? "Allow Quorvane in your desktop's startup applications settings."
        : "Your phone and other terminal apps can reach your terminals without the app open. The host restarts if it stops unexpectedly. Quitting Quorvane ends it until you log in or open the app again.";
  const shellText =
    shell?.available === false
      ? "Only the installed app can move shells from your terminal app."
      : "Shells opened in other terminal apps can be moved here at any time: press Ctrl+\\ then s in one to send it to Quorvane. Your phone can reach them too. Applies to windows opened after you turn this on.";

  return (
    <div className="settings-section">
      <label className="settings-row">
        <span className="settings-text">
          <b>Default terminal</b>
          <small>The shell new terminals open with. Also change it from the ⌄ on any New terminal button.</small>
        </span>
        <select
          value={String(state.defaultShellId ?? "")}
          onChange={(e) => quiet(bridge.setDefaultShell(e.target.value))}
        >
          {shells.map((s) => (
            <option key={s.id} value={s.id}>
              {s.name ?? s.id}
            </option>
          ))}
          {launchers.length > 0 && (
            <optgroup label="Custom launchers">
              {launchers.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name ?? s.id}
                </option>
              ))}
            </optgroup>
          )}
        </select>
      </label>
      <Toggle
        title="File paths in terminals"
        description="Detect file paths in terminals, open or copy with one click"
        checked={state.terminalPathLinks !== false}
        onChange={(on) => quiet(bridge.setTerminalPathLinks(on))}
      />
      <Toggle
        title="Confirm closing running tabs"
        description="Ask before closing a tab on this computer whose processes are still running"
        checked={state.confirmCloseRunning !== false}
        onChange={(on) => quiet(bridge.setConfirmCloseRunning(on))}
      />
      <h3>Power</h3>
      <Toggle
        title="Keep this device awake"
        description="Prevent the computer from entering sleep while there are running sessions"
        checked={state.keepDeviceAwake === true}
        onChange={(on) => quiet(bridge.setKeepDeviceAwake(on))}
      />
      <Toggle
        title="Keep the screen on"
        description="Stop the display from sleeping while there are running sessions. Also keeps this device awake"
        checked={state.keepScreenOn === true}
        onChange={(on) => quiet(bridge.setKeepScreenOn(on))}
      />
      <h3>Host</h3>
      <Toggle
        title="Start the host when you log in"
        description={serviceText}
        checked={service?.enabled === true}
        unknown={!service}
        disabled={!service || service.available === false || busy}
        onChange={(on) => void act(() => bridge.setService(on), askStatuses)}
      />
      <Toggle
        title="Move shells from your terminal app to Quorvane"
        description={shellText}
        checked={shell?.enabled === true}
        unknown={!shell}
        disabled={!shell || shell.available === false || busy}
        onChange={(on) => void act(() => bridge.setShellIntegration(on), askStatuses)}
      />
      <div className="settings-row">
        <span className="settings-text">
          <b>Refresh</b>
          <small>Restarts the app and its host. Your terminals keep running.</small>
        </span>
        <button type="button" disabled={busy} onClick={() => void act(() => bridge.refresh())}>
          Refresh
        </button>
      </div>
      <div className="settings-row">
        <span className="settings-text">
          <b>Stop host</b>
          <small>
            {service?.enabled
              ? "Ends every terminal, disconnects your devices and closes the app. The host starts again when you log in or open the app."
              : "Ends every terminal, disconnects your devices and closes the app."}
          </small>
        </span>
        <button type="button" className="danger-button" disabled={busy} onClick={() => setConfirm(true)}>
          Stop host
        </button>
      </div>
      {confirm && (
        <div className="settings-confirm" ref={confirmRef}>
          <span>Every terminal ends and your devices disconnect.</span>
          <button type="button" onClick={() => setConfirm(false)}>
            Cancel
          </button>
          <button
            type="button"
            className="danger-button"
            disabled={busy}
            onClick={() => void act(() => bridge.stopHost())}
          >
            Stop host
          </button>
        </div>
      )}
      {error && (
        <div className="form-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

function Appearance({ bridge, state, prefs, onPrefs, paintingDark }: Props) {
  const theme = resolveTerminalTheme(state.terminalTheme);
  const { darkSchemeId, lightSchemeId, highContrast } = {
    darkSchemeId: theme.dark.id,
    lightSchemeId: theme.light.id,
    highContrast: theme.settings.highContrast,
  };
  const send = (dark: string, light: string, contrast: boolean) =>
    quiet(bridge.setTerminalTheme(dark, light, contrast));
  const schemes = (mode: "dark" | "light", current: { id: string; name: string }) => {
    const list = SCHEMES.filter((s) => s.mode === mode);
    return list.some((s) => s.id === current.id) ? list : [current, ...list];
  };
  const painting = paintingDark ?? !matchMedia("(prefers-color-scheme: light)").matches;
  return (
    <div className="settings-section">
      {prefs && onPrefs && (
        <div className="settings-row">
          <span className="settings-text">
            <b>Appearance</b>
          </span>
          <div className="segmented" role="group" aria-label="Appearance">
            {(["system", "light", "dark"] as const).map((a) => (
              <button
                key={a}
                type="button"
                aria-pressed={prefs.appearance === a}
                onClick={() => onPrefs({ ...prefs, appearance: a })}
              >
                {a[0].toUpperCase() + a.slice(1)}
              </button>
            ))}
          </div>
        </div>
      )}
      <Toggle
        title="High contrast"
        description="Raises the contrast floor for terminal colors, so text stays legible on dark or light backgrounds."
        checked={highContrast}
        onChange={(on) => send(darkSchemeId, lightSchemeId, on)}
      />
      {(["dark", "light"] as const).map((mode) => {
        const current = mode === "dark" ? theme.dark : theme.light;
        return (
          <label key={mode} className="settings-row">
            <span className="settings-text">
              <b>
                Terminal colors · {mode === "dark" ? "Dark" : "Light"}
                {painting === (mode === "dark") && <span className="painting-dot" title="Painting this window now" />}
              </b>
            </span>
            <select
              value={current.id}
              onChange={(e) =>
                mode === "dark"
                  ? send(e.target.value, lightSchemeId, highContrast)
                  : send(darkSchemeId, e.target.value, highContrast)
              }
            >
              {schemes(mode, current).map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          </label>
        );
      })}
    </div>
  );
}

function Workspace({ bridge, state, prefs, onPrefs }: Props) {
  return (
    <div className="settings-section">
      <Toggle
        title="Open each project in a new window"
        description="Turn off to switch projects like tabs in this window"
        checked={state.openProjectsInNewWindows === true}
        onChange={(on) => quiet(bridge.setOpenProjectsInNewWindows(on))}
      />
      {prefs && onPrefs && (
        <Toggle
          title="Auto collapse project sidebar"
          description="Collapse the project list when you click elsewhere or open a project"
          checked={prefs.autoCollapseSidebar}
          onChange={(on) => onPrefs({ ...prefs, autoCollapseSidebar: on })}
        />
      )}
      <Toggle
        title="Move tabs to the matching project"
        description="Turn off to keep a terminal tab in its current project even when the folder changes"
        checked={state.followWorkingDirectory === true}
        onChange={(on) => quiet(bridge.setFollowWorkingDirectory(on))}
      />
      {prefs && onPrefs && (
        <>
          <Toggle
            title="Drag tabs to split"
            description="Drop a tab on the left or right edge of the terminal"
            checked={prefs.edgeDropSplit}
            onChange={(on) => onPrefs({ ...prefs, edgeDropSplit: on })}
          />
          <Toggle
            title="Ctrl+Shift+T and Ctrl+Shift+W tab shortcuts"
            description="Ctrl+Shift+T opens a tab and Ctrl+Shift+W closes it."
            checked={prefs.tabShortcuts}
            onChange={(on) => onPrefs({ ...prefs, tabShortcuts: on })}
          />
        </>
      )}
    </div>
  );
}

function Notifications({ bridge, state }: Props) {
  const enabled = state.completionNoticeEnabled === true;
  const [index, setIndex] = useState(thresholdIndex(state.completionNoticeThresholdMs));
  useEffect(() => setIndex(thresholdIndex(state.completionNoticeThresholdMs)), [state.completionNoticeThresholdMs]);
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <div className="settings-section">
      <div className="settings-text">
        <b>Completion notifications</b>
        <small>
          {enabled
            ? `A notification shows for a session whose process ran for at least ${durationWords(THRESHOLDS[index][1])}.`
            : "Be notified when a terminal's process finishes."}
        </small>
      </div>
      <Toggle
        title="Desktop"
        checked={enabled}
        onChange={(on) => {
          quiet(bridge.setCompletionNoticeEnabled(on));
          if (on) void bridge.requestNotificationPermission();
        }}
      />
      {enabled && (
        <label className="settings-row">
          <span className="settings-text">
            <b>Minimum duration to notify</b>
          </span>
          <input
            type="range"
            min={0}
            max={THRESHOLDS.length - 1}
            step={1}
            value={index}
            aria-valuetext={THRESHOLDS[index][0]}
            onChange={(e) => {
              const i = Number(e.target.value);
              setIndex(i);
              quiet(bridge.setCompletionNoticeThreshold(THRESHOLDS[i][1]));
            }}
          />
          <span className="settings-value">{THRESHOLDS[index][0]}</span>
        </label>
      )}
      <h3>Programs</h3>
      <Toggle
        title="Terminal notifications"
        description="Show the notifications programs raise in a terminal (OSC 9, OSC 99, OSC 777) on the desktop and your mobile device."
        checked={state.forwardTerminalNotices === true}
        onChange={(on) => quiet(bridge.setForwardTerminalNotices(on))}
      />
      <button type="button" className="disclosure" aria-expanded={open} onClick={() => setOpen(!open)}>
        Setup Agent Event Notifier
      </button>
      {open && (
        <div className="agent-prompt">
          <p>
            Paste this into your coding agent to be notified when it needs permission, asks a question, or finishes a
            task.
          </p>
          <pre>{AGENT_PROMPT}</pre>
          <button
            type="button"
            onClick={() =>
              bridge.copyText(AGENT_PROMPT).then(
                () => setCopied(true),
                () => undefined,
              )
            }
          >
            {copied ? "Copied" : "Copy"}
          </button>
        </div>
      )}
    </div>
  );
}

interface RemoteAccess {
  status?: string;
  relays?: string;
  endpointId?: string;
  homeRelay?: string;
  customRelays?: { urls?: string[]; token?: string | null };
}

function About({ bridge, state }: Props) {
  const remote = (state.remoteAccess ?? {}) as RemoteAccess;
  const saved = remote.customRelays ?? {};
  const hasCustom = (saved.urls ?? []).length > 0;
  const [open, setOpen] = useState(false);
  const [text, setText] = useState((saved.urls ?? []).join("\n"));
  const [token, setToken] = useState(saved.token ?? "");
  const [busy, setBusy] = useState<null | "save" | "clear">(null);
  const [error, setError] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  const [notesOpen, setNotesOpen] = useState(false);
  const { urls, invalid } = parseRelayAddresses(text);

  useEffect(() => {
    bridge.updateStatus().then(
      (s) => setUpdate(s as UpdateStatus),
      () => undefined,
    );
    return bridge.onUpdateStatus((s) => setUpdate(s as UpdateStatus));
  }, [bridge]);

  const relays = async (kind: "save" | "clear") => {
    setBusy(kind);
    setError(null);
    try {
      if (kind === "save") await bridge.setCustomRelays(urls, token.trim() === "" ? null : token.trim());
      else {
        await bridge.setCustomRelays([], null);
        setText("");
        setToken("");
      }
    } catch (e) {
      setError(errorText(e) || "Could not change the relays.");
    } finally {
      setBusy(null);
    }
  };
  const row = update ? updateRow(update) : null;
  const notes = update ? changelogOf(update) : null;
  const host = relayHost(remote.homeRelay);
  return (
    <div className="settings-section">
      <button type="button" className="disclosure" aria-expanded={open} onClick={() => setOpen(!open)}>
        Remote access <span className="note">{remote.status ?? ""}</span>
      </button>
      {open && (
        <div className="remote-access">
          <p>
            {remote.relays === "custom" ? (
              <>
                <b>Your relay.</b> The relays you set below. Every device paired with this computer uses them too.
              </>
            ) : (
              <>
                <b>n0's public relays.</b> Free, shared relays run by n0, the company behind iroh: best effort, not
                guaranteed.
              </>
            )}
          </p>
          {host && <p className="note">Home relay {host}</p>}
          {remote.endpointId && <p className="note">EndpointId {remote.endpointId}</p>}
          <h3>Your own relay</h3>
          <p className="note">
            Run iroh-relay yourself and enter its https address, one per line. While it is set, this computer and every
            paired device connect through it.
          </p>
          <textarea
            rows={2}
            spellCheck={false}
            aria-label="Relay addresses"
            aria-invalid={invalid.length > 0}
            placeholder="https://relay.example.com"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <input
            type="password"
            aria-label="Access token, if the relay asks for one"
            placeholder="Access token, if the relay asks for one"
            autoComplete="off"
            spellCheck={false}
            value={token}
            onChange={(e) => setToken(e.target.value)}
          />
          {invalid.length > 0 && <div className="form-error">Not an https address: {invalid.join(", ")}</div>}
          {error && (
            <div className="form-error" role="alert">
              {error}
            </div>
          )}
          <div className="settings-actions">
            {hasCustom && (
              <button type="button" disabled={busy !== null} onClick={() => void relays("clear")}>
                {busy === "clear" ? "Clearing…" : "Use the default relays"}
              </button>
            )}
            <button
              type="button"
              disabled={busy !== null || urls.length === 0 || invalid.length > 0}
              onClick={() => void relays("save")}
            >
              {busy === "save" ? "Saving…" : "Save"}
            </button>
          </div>
        </div>
      )}
      {row && <h3>Updates</h3>}
      {row && (
        <div className="settings-row">
          <span className="settings-text">
            <b>{row.title}</b>
            {row.detail && <small>{row.detail}</small>}
          </span>
          {row.action === "install" && (
            <button
              type="button"
              onClick={() =>
                bridge.installUpdate().then(
                  (s) => setUpdate(s as UpdateStatus),
                  () => undefined,
                )
              }
            >
              Restart to update
            </button>
          )}
          {row.action === "check" && (
            <button
              type="button"
              onClick={() =>
                bridge.checkForUpdate().then(
                  (s) => {
                    setUpdate(s as UpdateStatus);
                    if ((s as UpdateStatus)?.state === "available") setNotesOpen(true);
                  },
                  () => undefined,
                )
              }
            >
              Check for updates
            </button>
          )}
        </div>
      )}
      {notes && (
        <>
          <button
            type="button"
            className="disclosure"
            aria-expanded={notesOpen}
            onClick={() => setNotesOpen(!notesOpen)}
          >
            What's new in {notes.version}
          </button>
          {notesOpen && (
            <ul className="changelog">
              {notes.items.map((item, i) => (
                <li key={i}>{item}</li>
              ))}
            </ul>
          )}
        </>
      )}
      <h3>Diagnostics</h3>
      <Toggle
        title="Debug logs"
        description="Record terminal sync diagnostics to $TMPDIR/quorvane-sync.log. Turning this on starts a new log."
        checked={state.syncDebug === true}
        onChange={(on) => quiet(bridge.setSyncDebug(on))}
      />
      <Toggle
        title="Send crash reports"
        checked={state.crashReports === true}
        onChange={(on) => quiet(bridge.setCrashReports(on))}
      />
    </div>
  );
}
