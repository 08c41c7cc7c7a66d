// The management dialogs, one at a time, over the window.

import { useCallback, useEffect, useMemo, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState } from "../bridge/types";
import { BridgingDrafts, type BridgeDevice } from "../bridges/model";
import { BridgeDeviceDialog, BridgesDialog } from "./BridgesDialog";
import { closeDialog, currentDialog, onDialogChange, openDialog, type OpenDialog } from "./dialog-store";
import { DevicesDialog } from "./DevicesDialog";
import { LauncherDialog } from "./LauncherDialog";
import { PairingDialog } from "./PairingDialog";
import { RenameDialog } from "./RenameDialog";
import { SettingsDialog, type WindowPrefs } from "../settings/SettingsDialog";
import { useWindowPrefsContext, type WindowPrefsContextValue } from "../window/prefs-context";
import { firewallNotice, type FirewallStatus } from "../firewall/firewall";
import { FirewallSetupDialog } from "../firewall/FirewallSetupDialog";
import "./dialogs.css";

export function Dialogs(props: { bridge: QuorvaneBridge; state: DesktopState; onState: (s: DesktopState) => void }) {
  const { bridge, state, onState } = props;
  const [open, setOpen] = useState<OpenDialog | null>(currentDialog());
  const windowPrefs = useWindowPrefsContext();
  useEffect(() => onDialogChange(setOpen), []);
  const drafts = useMemo(
    () =>
      new BridgingDrafts((deviceId, bridging) => {
        // Not awaited: the state echoes the record; a refusal puts the state's record back.
        bridge.setDevicePortBridging(deviceId, bridging).catch(() => drafts.forget(deviceId));
      }),
    [bridge],
  );
  const devices = (Array.isArray(state.devices) ? state.devices : []) as BridgeDevice[];
  useEffect(() => drafts.stateArrived(devices), [drafts, state]);
  const reload = useCallback(
    async (deviceId: string | null) => {
      await bridge.reloadPortBridges(deviceId);
      const next = (await bridge.getState()) as DesktopState;
      onState(next);
      return next;
    },
    [bridge, onState],
  );

  const firewall = state.firewall as FirewallStatus | undefined;
  if (firewall?.prompt && firewallNotice(firewall)) return <FirewallSetupDialog bridge={bridge} />;
  if (!open) return null;
  const common = { bridge, state, drafts, reload, onClose: closeDialog };
  switch (open.name) {
    case "pair":
      return (
        <PairingDialog
          bridge={bridge}
          firewall={firewall}
          onClose={() => (devices.length > 0 ? openDialog("devices") : closeDialog())}
        />
      );
    case "devices":
      return <DevicesDialog bridge={bridge} state={state} onPair={() => openDialog("pair")} onClose={closeDialog} />;
    case "renameProject":
    case "renameTab":
      return (
        <RenameDialog
          key={`${open.name}-${open.target}`}
          bridge={bridge}
          state={state}
          kind={open.name === "renameProject" ? "project" : "tab"}
          target={open.target ?? ""}
          onClose={closeDialog}
        />
      );
    case "bridges":
      return <BridgesDialog {...common} onDevice={(id) => openDialog("bridgeDevice", id)} />;
    case "bridgeDevice":
      if (!devices.some((d) => d.id === open.target))
        return <BridgesDialog {...common} onDevice={(id) => openDialog("bridgeDevice", id)} />;
      return (
        <BridgeDeviceDialog
          {...common}
          key={open.target}
          deviceId={open.target!}
          onBack={() => openDialog("bridges")}
        />
      );
    case "launcher":
      return (
        <LauncherDialog
          key={`launcher-${open.target ?? ""}`}
          bridge={bridge}
          state={state}
          target={open.target}
          onClose={closeDialog}
        />
      );
    case "settings":
      return (
        <SettingsDialog
          bridge={bridge}
          state={state}
          onClose={closeDialog}
          {...(windowPrefs && {
            prefs: settingsPrefs(windowPrefs),
            onPrefs: (next: WindowPrefs) => applySettingsPrefs(windowPrefs, next),
            paintingDark: windowPrefs.dark,
          })}
        />
      );
    default:
      return null;
  }
}

/** The window's preferences as the settings dialog shows them. */
export function settingsPrefs(p: WindowPrefsContextValue): WindowPrefs {
  return {
    appearance: p.appearance,
    autoCollapseSidebar: p.autoCollapse,
    edgeDropSplit: p.allowEdgeDrop,
    tabShortcuts: p.tabShortcuts,
  };
}

/**
 * A change from the settings dialog: only the member that changed goes to
 * its setter, so a toggle is saved once and the others are not re-sent.
 */
export function applySettingsPrefs(p: WindowPrefsContextValue, next: WindowPrefs): void {
  const now = settingsPrefs(p);
  if (next.appearance !== now.appearance) p.setAppearance(next.appearance);
  if (next.autoCollapseSidebar !== now.autoCollapseSidebar) p.setSidebarAutoCollapse(next.autoCollapseSidebar);
  if (next.edgeDropSplit !== now.edgeDropSplit) p.setAllowEdgeDrop(next.edgeDropSplit);
  if (next.tabShortcuts !== now.tabShortcuts) p.setTabShortcuts(next.tabShortcuts);
}
