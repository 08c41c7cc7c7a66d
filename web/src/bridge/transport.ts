// The two wires between the page and the application: commands go out through
// the web view's script message handler (answered by a promise), events come in
// through a global function the application calls with the event's name and its
// payload as JSON text.

export type Invoke = (cmd: string, args: Record<string, unknown> | null) => Promise<unknown>;
export type EventSink = (name: string, payload: unknown) => void;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __quorvaneEvent?: (name: string, payloadJson: string) => void;
    __quorvaneWindowLabel?: string;
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Invokes a command through the application's handler; rejects with the error
 * text. The application answers with the result's JSON text, parsed here.
 */
export const invoke: Invoke = async (cmd, args) => {
  const handler = window.webkit?.messageHandlers?.quorvane;
  if (!handler) throw "The Quorvane application is not available.";
  let answer: unknown;
  try {
    answer = await handler.postMessage({ cmd, args: args ?? {} });
  } catch (error) {
    throw errorText(error);
  }
  if (typeof answer !== "string" || answer === "") return null;
  return JSON.parse(answer) as unknown;
};

/**
 * Installs the global the application calls for each event. Payloads that are
 * not JSON are dropped with a console line: a broken event must not stop the
 * events behind it.
 */
export function installEventSink(sink: EventSink): Promise<void> {
  window.__quorvaneEvent = (name: string, payloadJson: string) => {
    let payload: unknown;
    try {
      payload = payloadJson === undefined || payloadJson === "" ? null : JSON.parse(payloadJson);
    } catch (error) {
      console.error(`[bridge] event ${name} dropped: ${errorText(error)}`);
      return;
    }
    sink(name, payload);
  };
  return Promise.resolve();
}

export function windowLabel(): string {
  return typeof window.__quorvaneWindowLabel === "string" ? window.__quorvaneWindowLabel : "";
}
