// Tells whether the text given so far stops inside an escape sequence, so that
// a snapshot is never cut in the middle of one.

export type EscapeState = "ground" | "escape" | "intermediate" | "csi" | "string" | "stringEscape";

export class EscapeStateTracker {
  private state_: EscapeState = "ground";

  get open(): boolean {
    return this.state_ !== "ground";
  }

  /** Where the text given so far left off; `restore` goes back to such a place. */
  get state(): EscapeState {
    return this.state_;
  }

  restore(state: EscapeState): void {
    this.state_ = state;
  }

  reset(): void {
    this.state_ = "ground";
  }

  feed(text: string): void {
    let s = this.state_;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === 24 || c === 26) {
        s = "ground";
        continue;
      }
      if (s === "stringEscape") {
        if (c === 92) {
          s = "ground";
          continue;
        }
        s = "escape";
      }
      switch (s) {
        case "ground":
          if (c === 27) s = "escape";
          else if (c === 155) s = "csi";
          else if (c === 144 || c === 152 || c === 157 || c === 158 || c === 159) s = "string";
          break;
        case "escape":
          if (c === 0x5b) s = "csi";
          else if (c === 0x50 || c === 0x58 || c === 0x5d || c === 0x5e || c === 0x5f) s = "string";
          else if (c >= 32 && c <= 47) s = "intermediate";
          else if (c >= 32 && c !== 27) s = "ground";
          break;
        case "intermediate":
          if (c === 27) s = "escape";
          else if (c >= 48 && c <= 126) s = "ground";
          break;
        case "csi":
          if (c === 27) s = "escape";
          else if (c >= 64 && c <= 126) s = "ground";
          break;
        case "string":
          if (c === 7 || c === 156) s = "ground";
          else if (c === 27) s = "stringEscape";
          break;
      }
    }
    this.state_ = s;
  }
}
