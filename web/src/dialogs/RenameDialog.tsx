// Renaming a project or a tab.

import { useEffect, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState } from "../bridge/types";
import { errorText, Sheet } from "./Sheet";

export const NAME_MAX = 100;

export function RenameDialog(props: {
  bridge: QuorvaneBridge;
  state: DesktopState;
  kind: "project" | "tab";
  target: string;
  onClose: () => void;
}) {
  const { bridge, state, kind, target } = props;
  const project = kind === "project" ? state.projects.find((p) => p.id === target) : undefined;
  const session = kind === "tab" ? state.sessions.find((s) => s.id === target) : undefined;
  const initial = (kind === "project" ? project?.name : session?.title) ?? "";
  const [name, setName] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const [renaming, setRenaming] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (renaming) return;
    if (kind === "project" ? !project : !session) return;
    setRenaming(true);
    setError(null);
    try {
      if (kind === "project") await bridge.renameProject(target, name.trim());
      else await bridge.renameSession(target, name.trim());
      props.onClose();
    } catch (err) {
      setError(
        errorText(err) || (kind === "project" ? "Could not rename the project." : "Could not rename the terminal tab."),
      );
      setRenaming(false);
    }
  };

  const texts =
    kind === "project"
      ? {
          kicker: "Project name",
          heading: "Rename project",
          note: `The folder stays at ${String(project?.path ?? "")}. Leave the name blank to use the folder name.`,
        }
      : {
          kicker: "Tab name",
          heading: "Rename tab",
          note: "The tab keeps this name even when the terminal reports a new one.",
        };

  return (
    <Sheet label={texts.heading} className="rename-modal" busy={renaming} onClose={props.onClose}>
      <form onSubmit={submit}>
        <div className="modal-kicker">✎ {texts.kicker}</div>
        <h2>{texts.heading}</h2>
        <p className="note">{texts.note}</p>
        <label className="field">
          <span>Name</span>
          <input ref={field} value={name} maxLength={NAME_MAX} onChange={(e) => setName(e.target.value)} />
        </label>
        {error && (
          <div className="form-error" role="alert">
            {error}
          </div>
        )}
        <button type="submit" className="wide-button" disabled={renaming}>
          {renaming ? "Renaming…" : "Save name"}
        </button>
      </form>
    </Sheet>
  );
}
