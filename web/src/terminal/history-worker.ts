// The history worker: each message is a request, each answer is posted back.

import type { HistoryRequest } from "./history-protocol";
import { rebuildHistory } from "./history-rebuild";

self.onmessage = async (event: MessageEvent<HistoryRequest>) => {
  const answer = await rebuildHistory(event.data);
  (self as unknown as Worker).postMessage(answer);
};
