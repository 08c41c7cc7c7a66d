// A serialized screen carries no terminal modes. The tracker watches the
// private modes a program sets, so that a screen restored later behaves as
// the program left it (mouse tracking, cursor keys, bracketed paste...).

import type { IDisposable } from "@xterm/xterm";
import type { TermLike } from "./term-like";

const ALT_SCREEN = new Set([47, 1047, 1049]);
const TRACKED = new Set([1, 6, 7, 9, 25, 45, 66, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 1016, 2004, ...ALT_SCREEN]);
const ON_BY_DEFAULT = new Set([7, 25]);

export interface ModeEntry {
  mode: number;
  on: boolean;
}

/** The list logic, apart from the terminal it listens to. */
export class ModeList {
  entries: ModeEntry[] = [];

  set(mode: number, on: boolean): void {
    if (!TRACKED.has(mode)) return;
    if (ALT_SCREEN.has(mode)) this.entries = this.entries.filter((e) => !ALT_SCREEN.has(e.mode));
    else this.entries = this.entries.filter((e) => e.mode !== mode);
    this.entries.push({ mode, on });
  }

  clear(): void {
    this.entries = [];
  }

  /** The sequences that re-create the modes; alternate-screen switches are never replayed. */
  preamble(synchronizedOutput: boolean): string {
    let out = "";
    for (const { mode, on } of this.entries) {
      if (ALT_SCREEN.has(mode)) continue;
      if (out === "" && on === ON_BY_DEFAULT.has(mode)) continue;
      out += `\x1b[?${mode}${on ? "h" : "l"}`;
    }
    if (synchronizedOutput) out += "\x1b[?2026h";
    return out;
  }
}

export class ModeTracker {
  private readonly list_ = new ModeList();
  private readonly hooks_: IDisposable[];

  constructor(private readonly term: TermLike) {
    const watch = (on: boolean) => (params: (number | number[])[]) => {
      for (const p of params) if (typeof p === "number") this.list_.set(p, on);
      return false; // watch only: the terminal still handles the sequence
    };
    const clear = () => {
      this.list_.clear();
      return false;
    };
    this.hooks_ = [
      term.parser.registerCsiHandler({ prefix: "?", final: "h" }, watch(true)),
      term.parser.registerCsiHandler({ prefix: "?", final: "l" }, watch(false)),
      term.parser.registerCsiHandler({ intermediates: "!", final: "p" }, clear),
      term.parser.registerEscHandler({ final: "c" }, clear),
    ];
  }

  get entries(): readonly ModeEntry[] {
    return this.list_.entries;
  }

  /** Forgets every mode: a reset that bypasses the parser must not leave old modes behind. */
  clear(): void {
    this.list_.clear();
  }

  preamble(): string {
    return this.list_.preamble(this.term.modes.synchronizedOutputMode === true);
  }

  unsafeReason(): string | undefined {
    const alt = this.term.buffer.alternate;
    const cols = this.term.cols;
    for (let i = 0; i < alt.length; i++) {
      const line = alt.getLine(i);
      if (line && line.length > cols) return "alternate screen wider than its grid";
    }
    return undefined;
  }

  dispose(): void {
    for (const h of this.hooks_) h.dispose();
    this.list_.clear();
  }
}
