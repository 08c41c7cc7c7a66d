// Launchers: named commands a new terminal runs in a chosen shell. The page
// checks a draft before sending it; the host checks the same and more.

export interface ShellProfile {
  id: string;
  name?: string;
  launcher?: { command?: string; shellId?: string } | null;
  [key: string]: unknown;
}

export interface LauncherDraftEdit {
  id?: string;
  name: string;
  command: string;
  shellId: string;
}

export const NAME_MAX = 64;
export const COMMAND_MAX = 2000;

export function splitShells(profiles: ShellProfile[]): { shells: ShellProfile[]; launchers: ShellProfile[] } {
  return {
    shells: profiles.filter((p) => !p.launcher),
    launchers: profiles.filter((p) => !!p.launcher),
  };
}

export function newLauncherDraft(profiles: ShellProfile[], fromId?: string | null): LauncherDraftEdit {
  const { shells } = splitShells(profiles);
  const from = profiles.find((p) => p.id === fromId);
  const wanted = from ? (from.launcher ? from.launcher.shellId : from.id) : undefined;
  const shellId = shells.some((s) => s.id === wanted) ? wanted! : (shells[0]?.id ?? "");
  return { name: "", command: "", shellId };
}

export function editLauncherDraft(profile: ShellProfile): LauncherDraftEdit {
  return {
    id: profile.id,
    name: profile.name ?? "",
    command: profile.launcher?.command ?? "",
    shellId: profile.launcher?.shellId ?? "",
  };
}

const codePoints = (text: string) => Array.from(text).length;

export function launcherError(draft: LauncherDraftEdit, profiles: ShellProfile[]): string | null {
  const name = draft.name.trim();
  const command = draft.command.trim();
  if (name === "") return "Give the launcher a name.";
  if (codePoints(name) > NAME_MAX) return "Keep the name to 64 characters.";
  if (command === "") return "Enter the command the launcher runs.";
  if (codePoints(command) > COMMAND_MAX) return "Keep the command to 2000 characters.";
  if (/[\r\n]/.test(command)) return "Put the command on one line.";
  if (!splitShells(profiles).shells.some((s) => s.id === draft.shellId)) return "Pick a shell this computer has.";
  return null;
}

export function launcherToSave(draft: LauncherDraftEdit): {
  id?: string;
  name: string;
  command: string;
  shellId: string;
} {
  const out: { id?: string; name: string; command: string; shellId: string } = {
    name: draft.name.trim(),
    command: draft.command.trim(),
    shellId: draft.shellId,
  };
  if (draft.id) out.id = draft.id;
  return out;
}
