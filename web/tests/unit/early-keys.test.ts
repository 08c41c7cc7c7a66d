import { describe, expect, it } from "vitest";
import { catchEarlyKeys, isNewTabKey } from "../../src/window/early-keys";

// The new-tab press remembered while the page starts, over a bare event
// target standing in for the window.
function key(code: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; repeat?: boolean }) {
  return Object.assign(new Event("keydown"), {
    code,
    repeat: !!mods.repeat,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    metaKey: false,
  });
}

describe("keys pressed while the page starts", () => {
  it.each([
    ["Ctrl+Shift+T", key("KeyT", { ctrl: true, shift: true }), true],
    ["Ctrl+T", key("KeyT", { ctrl: true }), false],
    ["Ctrl+Shift+Alt+T", key("KeyT", { ctrl: true, shift: true, alt: true }), false],
    ["Ctrl+Shift+W", key("KeyW", { ctrl: true, shift: true }), false],
    ["a held Ctrl+Shift+T repeating", key("KeyT", { ctrl: true, shift: true, repeat: true }), false],
  ])("%s is remembered: %s", (_name, event, expected) => {
    const target = new EventTarget();
    const early = catchEarlyKeys(target as unknown as Window);
    target.dispatchEvent(event);
    expect(early.take()).toBe(expected);
  });

  it("is taken once, and stops catching when taken", () => {
    const target = new EventTarget();
    const early = catchEarlyKeys(target as unknown as Window);
    target.dispatchEvent(key("KeyT", { ctrl: true, shift: true }));
    target.dispatchEvent(key("KeyT", { ctrl: true, shift: true }));
    expect(early.take()).toBe(true);
    expect(early.take()).toBe(false);
    target.dispatchEvent(key("KeyT", { ctrl: true, shift: true }));
    expect(early.take()).toBe(false);
  });

  it("knows the shortcut by its key's place, whatever the layout prints", () => {
    expect(isNewTabKey({ ctrlKey: true, shiftKey: true, altKey: false, metaKey: false, code: "KeyT" })).toBe(true);
    expect(isNewTabKey({ ctrlKey: true, shiftKey: true, altKey: false, metaKey: true, code: "KeyT" })).toBe(false);
  });
});
