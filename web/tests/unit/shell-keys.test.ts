import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShellKeys, KEYS_TAKEN_EVENT, PEEK_MS } from "../../src/window/ShellMenu";

// The window's Control+Shift machine over a bare event target standing in for
// the window: what a key sequence opens and closes.
type Step = ["down" | "up", string, { ctrl?: boolean; shift?: boolean }] | ["taken"] | ["wait", number];

function key(type: string, name: string, mods: { ctrl?: boolean; shift?: boolean }) {
  return Object.assign(new Event(type), {
    key: name,
    code: name,
    repeat: false,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: false,
    metaKey: false,
  });
}

describe("the Control+Shift machine", () => {
  let opened: boolean[];
  let closes: number;
  let uninstall: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal("window", new EventTarget());
    vi.stubGlobal("document", { activeElement: null });
    opened = [];
    closes = 0;
    uninstall = installShellKeys({
      blocked: () => false,
      menuOpen: () => false,
      otherMenuOpen: () => false,
      open: (peek) => opened.push(peek),
      close: () => closes++,
      openDigit: () => false,
    });
  });
  afterEach(() => {
    uninstall();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const play = (steps: Step[]) => {
    for (const step of steps) {
      if (step[0] === "taken") window.dispatchEvent(new Event(KEYS_TAKEN_EVENT));
      else if (step[0] === "wait") vi.advanceTimersByTime(step[1]);
      else window.dispatchEvent(key(step[0] === "down" ? "keydown" : "keyup", step[1], step[2]));
    }
  };
  const ctrlDown: Step = ["down", "Control", { ctrl: true }];
  const shiftDown: Step = ["down", "Shift", { ctrl: true, shift: true }];
  const shiftUp: Step = ["up", "Shift", { ctrl: true }];
  const ctrlUp: Step = ["up", "Control", {}];

  it.each<[string, Step[], boolean[]]>([
    ["a quick tap opens the menu", [ctrlDown, shiftDown, shiftUp, ctrlUp], [false]],
    ["held past the peek time, it peeks", [ctrlDown, shiftDown, ["wait", PEEK_MS + 1]], [true]],
    // The window kept the Q of its quit shortcut from the page; the event
    // may come before or after the page hears Shift go down.
    ["a shortcut the window took is no tap", [ctrlDown, ["taken"], shiftDown, shiftUp, ctrlUp], []],
    ["nor is it, told after Shift", [ctrlDown, shiftDown, ["taken"], shiftUp, ctrlUp], []],
    ["nor does it peek", [ctrlDown, ["taken"], shiftDown, ["wait", PEEK_MS * 4]], []],
    [
      "once released, the next tap opens again",
      [ctrlDown, ["taken"], shiftDown, shiftUp, ctrlUp, ctrlDown, shiftDown, shiftUp, ctrlUp],
      [false],
    ],
  ])("%s", (_name, steps, expected) => {
    play(steps);
    expect(opened).toEqual(expected);
  });

  it("a peek open when the window takes a key closes", () => {
    play([ctrlDown, shiftDown, ["wait", PEEK_MS + 1], ["taken"]]);
    expect(opened).toEqual([true]);
    expect(closes).toBe(1);
  });
});
