import { describe, expect, it } from "vitest";
import { createBridge } from "../../src/bridge/bridge";
import { EventHub } from "../../src/bridge/events";

function harness(answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null)) {
  const sent: { cmd: string; args: Record<string, unknown> | null }[] = [];
  const invoke = (cmd: string, args: Record<string, unknown> | null) => {
    sent.push({ cmd, args });
    return answer(cmd);
  };
  let ready!: () => void;
  const dataReady = new Promise<void>((r) => (ready = r));
  const hub = new EventHub();
  const bridge = createBridge(invoke, hub, dataReady, (split) =>
    split ? { cols: 50, rows: 30 } : { cols: 100, rows: 30 },
  );
  return { bridge, sent, ready, hub };
}

describe("command bridge", () => {
  it("an attach issued before the data listener exists goes out only after it", async () => {
    const { bridge, sent, ready } = harness();
    const attached = bridge.attachSession("s", 80, 24);
    await Promise.resolve();
    expect(sent).toEqual([]);
    ready();
    await attached;
    expect(sent).toEqual([
      {
        cmd: "attach_session",
        args: {
          sessionId: "s",
          cols: 80,
          rows: 24,
          claim: false,
          fromOffset: null,
          fromStream: null,
          scrollback: null,
        },
      },
    ]);
  });

  it.each([
    [
      "attach with a resume position and the scrollback the pane keeps",
      (b: ReturnType<typeof harness>["bridge"]) =>
        b.attachSession("s", 1, 2, true, { offset: 9, streamId: "x" }, 50000),
      "attach_session",
      { sessionId: "s", cols: 1, rows: 2, claim: true, fromOffset: 9, fromStream: "x", scrollback: 50000 },
    ],
    [
      "custom relays without a token",
      (b: ReturnType<typeof harness>["bridge"]) => b.setCustomRelays(["wss://r"]),
      "set_custom_relays",
      { urls: ["wss://r"], token: null },
    ],
    [
      "port bridges of every device",
      (b: ReturnType<typeof harness>["bridge"]) => b.reloadPortBridges(),
      "reload_port_bridges",
      { deviceId: null },
    ],
    [
      "a new session with the estimate",
      (b: ReturnType<typeof harness>["bridge"]) => b.createSession("p"),
      "create_session",
      { projectId: "p", cols: 100, rows: 30 },
    ],
    [
      "a new session with a shell",
      (b: ReturnType<typeof harness>["bridge"]) => b.createSession("p", "zsh", { cols: 7, rows: 8 }),
      "create_session",
      { projectId: "p", shellId: "zsh", cols: 7, rows: 8 },
    ],
    [
      "no active session",
      (b: ReturnType<typeof harness>["bridge"]) => b.setActiveSession(null),
      "set_active_session",
      { sessionId: null },
    ],
    ["state without arguments", (b: ReturnType<typeof harness>["bridge"]) => b.getState(), "get_state", null],
    [
      "an external link",
      (b: ReturnType<typeof harness>["bridge"]) => b.openExternalUrl("https://x"),
      "open_url",
      { url: "https://x" },
    ],
    [
      "a write",
      (b: ReturnType<typeof harness>["bridge"]) => b.write("s", "a", 80, 24),
      "write_session",
      { sessionId: "s", data: "a", cols: 80, rows: 24, paste: false },
    ],
  ])("%s", async (_n, call, cmd, args) => {
    const h = harness();
    h.ready();
    await call(h.bridge);
    expect(h.sent.at(-1)).toEqual({ cmd, args });
  });

  it("with the host gone, an awaited command rejects with its text while a write returns at once", async () => {
    const { bridge } = harness(() => Promise.reject("The Quorvane host is not running."));
    await expect(bridge.getState()).rejects.toBe("The Quorvane host is not running.");
    expect(bridge.write("s", "a", 1, 1)).toBeUndefined();
    expect(bridge.logDebug("x")).toBeUndefined();
  });
});

describe("events", () => {
  it("callbacks run in subscription order; an unsubscribe removes only its own; a throwing one does not stop the rest", () => {
    const { bridge, hub } = harness();
    const seen: string[] = [];
    const a = bridge.onData(() => seen.push("a"));
    bridge.onData(() => {
      throw new Error("x");
    });
    bridge.onData(() => seen.push("c"));
    const original = console.error;
    console.error = () => {};
    hub.dispatch("desktop-data", {});
    a();
    hub.dispatch("desktop-data", {});
    hub.dispatch("no-such-event", {});
    console.error = original;
    expect(seen).toEqual(["a", "c", "c"]);
  });
});
