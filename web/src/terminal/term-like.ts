// The part of a terminal that the replay machinery uses; both the page's
// terminal and the worker's headless one have it.

import type { Terminal as PageTerminal } from "@xterm/xterm";
import type { Terminal as HeadlessTerminal } from "@xterm/headless";

export type TermLike = PageTerminal | HeadlessTerminal;
