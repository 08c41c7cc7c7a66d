// Where the keyboard goes: back to the active terminal after clicks and when
// the window gains focus, unless a text field, a dialog or a menu has it.

export type FocusKind = "terminal" | "control" | "overlay" | "chrome";

// The chrome's own dialogs use "dialog-backdrop", the management dialogs "modal-backdrop".
const BACKDROPS = ".dialog-backdrop, .modal-backdrop";

export const OVERLAY = `${BACKDROPS}, .chrome-menu, .split-menu, .shell-menu, .terminal-find-bar`;

export function classifyFocus(el: Element | null): FocusKind {
  if (!el) return "chrome";
  if (el.classList.contains("xterm-helper-textarea")) return "terminal";
  if (el instanceof HTMLInputElement || el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement)
    return "control";
  if (el.closest(OVERLAY)) return "overlay";
  return "chrome";
}

export function overlayOpen(doc: Document = document): boolean {
  return doc.querySelector(`${BACKDROPS}, .split-menu, .shell-menu`) !== null;
}
