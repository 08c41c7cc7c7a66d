// Which management dialog is open. The window chrome opens them through
// `openDialog`; the Dialogs component shows the one open.

export type DialogName =
  "pair" | "devices" | "renameProject" | "renameTab" | "bridges" | "bridgeDevice" | "settings" | "launcher";

export interface OpenDialog {
  name: DialogName;
  /** The project, session or device the dialog is about. */
  target?: string;
}

type Listener = (open: OpenDialog | null) => void;

let current: OpenDialog | null = null;
const listeners = new Set<Listener>();

export function openDialog(name: DialogName, target?: string): void {
  current = target === undefined ? { name } : { name, target };
  listeners.forEach((l) => l(current));
}

export function closeDialog(): void {
  current = null;
  listeners.forEach((l) => l(null));
}

export function currentDialog(): OpenDialog | null {
  return current;
}

export function onDialogChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The devices button: pairing when nothing is paired yet, else the device list. */
export function openDevicesOrPairing(deviceCount: number): void {
  openDialog(deviceCount > 0 ? "devices" : "pair");
}

// The browser tests open dialogs directly, as the chrome will.
if (typeof window !== "undefined" && (window as unknown as { __quorvaneTestHooks?: boolean }).__quorvaneTestHooks) {
  (window as unknown as { __quorvaneDialogs: unknown }).__quorvaneDialogs = { openDialog, closeDialog };
}
