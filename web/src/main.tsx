// Start-up: event listeners first, then the bridge, the stored zoom, the
// context-menu rule, and the App.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { createBridge, type QuorvaneBridge } from "./bridge/bridge";
import { EventHub } from "./bridge/events";
import { installEventSink, invoke, windowLabel } from "./bridge/transport";
import { watchLayoutMotion, layoutMotion } from "./terminal/layout-motion";
import { estimateGrid, readZoom } from "./terminal/viewport";
import { bootAppearance } from "./window/prefs";
import { catchEarlyKeys } from "./window/early-keys";
import "@fontsource-variable/inter/opsz.css";
import "@xterm/xterm/css/xterm.css";
import "./styles.css";

declare global {
  interface Window {
    quorvane: QuorvaneBridge;
  }
}

// 1. The window label and the event listeners; attaching waits for the data listener.
windowLabel();
const hub = new EventHub();
const dataReady = installEventSink((name, payload) => hub.dispatch(name, payload));

// A new-tab key pressed before the App listens is not lost.
const earlyKeys = catchEarlyKeys();

// 2. The command bridge.
const bridge = createBridge(invoke, hub, dataReady, estimateGrid);
window.quorvane = bridge;

// 3. The stored appearance and zoom, so that the first paint is right.
bootAppearance();
const zoom = readZoom();
if (zoom !== 100) bridge.windowSetZoom(zoom / 100).catch(() => undefined);

// 5. No web view menu, except in editable fields (their edit menu is useful).
const TEXT_INPUTS = new Set(["", "text", "search", "url", "email", "password", "number", "tel"]);
function editable(target: EventTarget | null): boolean {
  for (let el = target instanceof Element ? target : null; el; el = el.parentElement) {
    if (el instanceof HTMLTextAreaElement) return true;
    if (el instanceof HTMLInputElement) return TEXT_INPUTS.has((el.getAttribute("type") ?? "").toLowerCase());
    const ce = el.getAttribute("contenteditable");
    if (ce !== null && ce !== "false") return true;
  }
  return false;
}
document.addEventListener(
  "contextmenu",
  (e) => {
    if (!editable(e.target)) e.preventDefault();
  },
  true,
);

watchLayoutMotion(layoutMotion);

// 6. The App.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App bridge={bridge} earlyKeys={earlyKeys} />
  </StrictMode>,
);
