// The window preferences for the dialogs that change them (the settings
// dialog): the same object the App keeps in step with the host.

import { createContext, useContext } from "react";
import type { WindowPrefsApi } from "./use-window-prefs";

export interface WindowPrefsContextValue extends WindowPrefsApi {
  /** Turning auto-collapse off also opens the sidebar. */
  setSidebarAutoCollapse(on: boolean): void;
}

export const WindowPrefsContext = createContext<WindowPrefsContextValue | null>(null);

export const useWindowPrefsContext = () => useContext(WindowPrefsContext);
