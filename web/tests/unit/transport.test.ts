import { afterEach, describe, expect, it } from "vitest";
import { invoke } from "../../src/bridge/transport";

type Handler = { postMessage(message: unknown): Promise<unknown> };

function install(handler: Handler | undefined): void {
  (globalThis as { window?: unknown }).window = { webkit: { messageHandlers: { quorvane: handler } } };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("the command transport", () => {
  const answers: [string, unknown, unknown][] = [
    [
      "an object",
      '{"segments":[{"cols":80,"rows":24,"data":"y\\r\\n"}],"endOffset":3}',
      { segments: [{ cols: 80, rows: 24, data: "y\r\n" }], endOffset: 3 },
    ],
    ["a string", '"clipboard text"', "clipboard text"],
    ["a number", "3", 3],
    ["null", "null", null],
    ["nothing", undefined, null],
  ];
  it.each(answers)("reads the application's JSON text of %s", async (_, text, value) => {
    const sent: unknown[] = [];
    install({ postMessage: (message) => (sent.push(message), Promise.resolve(text)) });
    expect(await invoke("attach_session", { sessionId: "s" })).toEqual(value);
    expect(sent).toEqual([{ cmd: "attach_session", args: { sessionId: "s" } }]);
  });

  it("rejects with the error's text, and without a handler says the application is missing", async () => {
    install({ postMessage: () => Promise.reject(new Error("The host is gone.")) });
    await expect(invoke("get_state", null)).rejects.toBe("The host is gone.");
    install(undefined);
    await expect(invoke("get_state", null)).rejects.toBe("The Quorvane application is not available.");
  });
});
