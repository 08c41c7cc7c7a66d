// One subscriber set per event the page listens to. Callbacks run in the order
// they subscribed; an unsubscribe removes exactly the callback it was made for.

export const EVENT_NAMES = [
  "desktop-state",
  "desktop-data",
  "desktop-grid",
  "desktop-mode",
  "desktop-activity",
  "desktop-taskbar",
  "desktop-completion",
  "desktop-notice-clear",
  "desktop-focus-session",
  "pairing-succeeded",
  "host-connection",
  "update-status",
  "file-drop",
] as const;

export type EventName = (typeof EVENT_NAMES)[number];
export type Listener = (payload: unknown) => void;

export class EventHub {
  private readonly sets_ = new Map<string, Set<{ cb: Listener }>>();

  constructor() {
    for (const name of EVENT_NAMES) this.sets_.set(name, new Set());
  }

  subscribe(name: EventName, cb: Listener): () => void {
    const entry = { cb };
    const set = this.sets_.get(name)!;
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  /** Delivers one event; a callback that throws does not keep it from the others. */
  dispatch(name: string, payload: unknown): void {
    const set = this.sets_.get(name);
    if (!set) return;
    for (const entry of [...set]) {
      if (!set.has(entry)) continue;
      try {
        entry.cb(payload);
      } catch (error) {
        console.error(`[bridge] ${name} listener failed`, error);
      }
    }
  }
}
