// The open dialog of the window, as a name: what Escape turns it into, and
// which dialogs hold on while they save.

export interface Modal {
  name: string;
  detail?: unknown;
  /** A rename, tab-rename or launcher dialog that is saving stays open. */
  busy?: boolean;
}

const HOLDS_WHILE_BUSY = new Set(["rename", "renameTab", "launcher"]);

/** Escape while a dialog is open. */
export function escapeModal(modal: Modal | null, pairedDevices: number): Modal | null {
  if (!modal) return null;
  if (modal.busy && HOLDS_WHILE_BUSY.has(modal.name)) return modal;
  if (modal.name === "pair") return pairedDevices > 0 ? { name: "devices" } : null;
  if (modal.name === "bridgeDevice") return { name: "bridges" };
  return null;
}

/** Opening a notice closes the dialog, except one of those that is saving. */
export const closesForNotice = (modal: Modal | null): Modal | null =>
  modal && modal.busy && HOLDS_WHILE_BUSY.has(modal.name) ? modal : null;

export const PAIRED_CLOSE_MS = 2400;
