// A terminal's screen as text that rebuilds it: the serialized screen without
// modes, then the modes the program set.

import type { SerializeAddon } from "@xterm/addon-serialize";
import type { ModeTracker } from "./mode-tracker";
import { WRAP_PENDING_MARK, wrapPending } from "./pending-wrap";
import type { TermLike } from "./term-like";

const ALT_SWITCH = "\x1b[?1049h\x1b[H";

export function snapshotText(
  serialize: Pick<SerializeAddon, "serialize">,
  modes: Pick<ModeTracker, "preamble">,
  term?: TermLike,
): string {
  let text = serialize.serialize({ excludeModes: true });
  // The next character the program prints starts the next row.
  if (term && wrapPending(term)) text += WRAP_PENDING_MARK;
  const at = text.indexOf(ALT_SWITCH);
  // Attributes of the normal screen must not carry over into the alternate one.
  if (at >= 0) text = text.slice(0, at) + "\x1b[0m" + text.slice(at);
  return text + modes.preamble();
}
