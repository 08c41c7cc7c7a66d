// In place of the terminals when the shown project has none and its folder
// is gone: the way to create it again.

import { useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import { errorText } from "./Sheet";

export function MissingFolderPanel({
  bridge,
  projectId,
  path,
}: {
  bridge: QuorvaneBridge;
  projectId: string;
  path: string;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      await bridge.restoreProjectFolder(projectId);
    } catch (e) {
      setError(errorText(e) || "Could not create the folder.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="missing-folder" role="alert">
      <div className="missing-folder-icon" aria-hidden="true">
        ⚠
      </div>
      <b>This project's folder is gone</b>
      <p>
        Terminals cannot start in a missing folder. Create it again, or restore it from the trash, and the warning
        clears.
      </p>
      <code>{path}</code>
      {error && <div className="form-error">{error}</div>}
      <button type="button" disabled={busy} onClick={() => void create()}>
        {busy ? "Creating…" : "Create folder"}
      </button>
    </div>
  );
}
