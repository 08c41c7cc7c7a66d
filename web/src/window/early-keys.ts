// The new-tab shortcut pressed while the page starts. The window holds keys
// until the page's script has run; from then until the window's own key
// handling is in place, this catcher remembers a press so that the tab still
// opens once the window knows its project.

export function isNewTabKey(e: Pick<KeyboardEvent, "ctrlKey" | "shiftKey" | "altKey" | "metaKey" | "code">): boolean {
  return e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && e.code === "KeyT";
}

export interface EarlyKeys {
  /** Whether the shortcut was pressed; stops catching. */
  take(): boolean;
}

export function catchEarlyKeys(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): EarlyKeys {
  let pressed = false;
  const onKey = (e: KeyboardEvent) => {
    if (!e.repeat && isNewTabKey(e)) pressed = true;
  };
  target.addEventListener("keydown", onKey as EventListener, { capture: true });
  return {
    take() {
      target.removeEventListener("keydown", onKey as EventListener, { capture: true });
      const was = pressed;
      pressed = false;
      return was;
    },
  };
}
