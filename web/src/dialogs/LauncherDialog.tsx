// Creating, editing and deleting a custom launcher: a named command a new
// terminal runs in one of the computer's shells. The draft is checked here
// before it is sent; the host checks it again.

import { useEffect, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState } from "../bridge/types";
import {
  editLauncherDraft,
  launcherError,
  launcherToSave,
  newLauncherDraft,
  splitShells,
  type LauncherDraftEdit,
  type ShellProfile,
} from "../launchers/launcher";
import { errorText, Sheet } from "./Sheet";

/** The draft the dialog starts from: the launcher named by `target`, else a new one. */
export function initialDraft(state: DesktopState, target: string | undefined): LauncherDraftEdit {
  const profiles = profilesIn(state);
  const editing = profiles.find((p) => p.id === target && !!p.launcher);
  if (editing) return editLauncherDraft(editing);
  return newLauncherDraft(profiles, typeof state.defaultShellId === "string" ? state.defaultShellId : null);
}

function profilesIn(state: DesktopState): ShellProfile[] {
  return (Array.isArray(state.shells) ? state.shells : []).filter(
    (p): p is ShellProfile => !!p && typeof (p as ShellProfile).id === "string",
  );
}

export function LauncherDialog(props: {
  bridge: QuorvaneBridge;
  state: DesktopState;
  target?: string;
  onClose: () => void;
}) {
  const { bridge, state } = props;
  const profiles = profilesIn(state);
  const { shells } = splitShells(profiles);
  const [draft, setDraft] = useState<LauncherDraftEdit>(() => initialDraft(state, props.target));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<null | "save" | "delete">(null);
  const name = useRef<HTMLInputElement>(null);
  const editing = draft.id !== undefined;

  useEffect(() => name.current?.focus(), []);

  const run = async (action: "save" | "delete", send: () => Promise<unknown>) => {
    setBusy(action);
    setError(null);
    try {
      await send();
      props.onClose();
    } catch (e) {
      setError(errorText(e) || "Could not save the launcher.");
      setBusy(null);
    }
  };
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const invalid = launcherError(draft, profiles);
    if (invalid) {
      setError(invalid);
      return;
    }
    void run("save", () => bridge.saveLauncher(launcherToSave(draft)));
  };
  const remove = () => {
    if (busy || !draft.id) return;
    const id = draft.id;
    void run("delete", () => bridge.deleteLauncher(id));
  };
  const edit = (change: Partial<LauncherDraftEdit>) => setDraft((d) => ({ ...d, ...change }));

  return (
    <Sheet
      label={editing ? "Edit launcher" : "New launcher"}
      className="launcher-modal"
      busy={busy !== null}
      onClose={props.onClose}
    >
      <form onSubmit={submit}>
        <div className="modal-kicker">Custom launcher</div>
        <h2>{editing ? "Edit launcher" : "New launcher"}</h2>
        <p className="note">Runs a command in the shell you pick.</p>
        <label className="field">
          <span>Name</span>
          <input ref={name} value={draft.name} placeholder="Ubuntu" onChange={(e) => edit({ name: e.target.value })} />
        </label>
        <label className="field">
          <span>Command</span>
          <textarea
            rows={2}
            value={draft.command}
            placeholder="distrobox enter ubuntu"
            spellCheck={false}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            onChange={(e) => edit({ command: e.target.value })}
          />
        </label>
        <label className="field">
          <span>Shell</span>
          <select value={draft.shellId} onChange={(e) => edit({ shellId: e.target.value })}>
            {!shells.some((s) => s.id === draft.shellId) && <option value={draft.shellId} />}
            {shells.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name ?? s.id}
              </option>
            ))}
          </select>
        </label>
        {error && (
          <div className="form-error" role="alert">
            {error}
          </div>
        )}
        <div className="launcher-actions">
          {editing && (
            <button type="button" className="danger-button" disabled={busy !== null} onClick={remove}>
              {busy === "delete" ? "Deleting…" : "Delete"}
            </button>
          )}
          <button type="submit" className="wide-button" disabled={busy !== null}>
            {busy === "save" ? "Saving…" : editing ? "Save launcher" : "Add launcher"}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
