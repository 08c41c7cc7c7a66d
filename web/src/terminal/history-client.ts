// The page's side of the history worker: one worker per replay, ended after
// its one answer, an error or cancellation.

import type { HistoryAnswer, HistoryRequest } from "./history-protocol";

export interface HistoryReplay {
  done: Promise<HistoryAnswer>;
  cancel(): void;
}

export type WorkerFactory = () => Worker;

const defaultFactory: WorkerFactory = () =>
  new Worker(new URL("./history-worker.ts", import.meta.url), { type: "module", name: "history-worker" });

export function startHistoryReplay(request: HistoryRequest, factory: WorkerFactory = defaultFactory): HistoryReplay {
  if (typeof Worker === "undefined") {
    return { done: Promise.resolve({ ok: false, reason: "no worker support" }), cancel() {} };
  }
  let worker: Worker;
  try {
    worker = factory();
  } catch (error) {
    return {
      done: Promise.resolve({ ok: false, reason: String(error instanceof Error ? error.message : error) }),
      cancel() {},
    };
  }
  let settle!: (answer: HistoryAnswer) => void;
  let settled = false;
  const done = new Promise<HistoryAnswer>((resolve) => (settle = resolve));
  const finish = (answer: HistoryAnswer) => {
    if (settled) return;
    settled = true;
    worker.terminate();
    settle(answer);
  };
  worker.onmessage = (event: MessageEvent<HistoryAnswer>) => finish(event.data);
  worker.onerror = (event: ErrorEvent) => {
    event.preventDefault?.();
    finish({ ok: false, reason: event.message || "worker failed" });
  };
  try {
    worker.postMessage(request);
  } catch (error) {
    finish({ ok: false, reason: String(error instanceof Error ? error.message : error) });
  }
  return { done, cancel: () => finish({ ok: false, reason: "cancelled" }) };
}
