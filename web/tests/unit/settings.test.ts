import { describe, expect, it } from "vitest";
import {
  changelogItems,
  changelogOf,
  durationWords,
  parseRelayAddresses,
  relayHost,
  thresholdIndex,
  THRESHOLDS,
  updateRow,
} from "../../src/settings/settings-model";
import { AGENT_PROMPT } from "../../src/settings/agent-prompt";

describe("relay addresses", () => {
  it.each([
    [
      "one per line",
      "https://a.example\nhttps://b.example:8443/r",
      ["https://a.example", "https://b.example:8443/r"],
      [],
    ],
    [
      "commas and blanks, repeats dropped",
      "https://a.example, https://a.example  https://c.example",
      ["https://a.example", "https://c.example"],
      [],
    ],
    ["an http address is invalid", "https://a.example\nhttp://b.example", ["https://a.example"], ["http://b.example"]],
    ["user info is refused", "https://u:p@a.example", [], ["https://u:p@a.example"]],
    ["not a URL", "relay.example", [], ["relay.example"]],
    ["too long", "https://a.example/" + "x".repeat(500), [], ["https://a.example/" + "x".repeat(500)]],
    ["empty", " \n ,", [], []],
  ])("%s", (_n, text, urls, invalid) => expect(parseRelayAddresses(text)).toEqual({ urls, invalid }));

  it.each([
    ["https://euw1-1.relay.example./", "euw1-1.relay.example"],
    ["https://relay.example:443", "relay.example"],
    ["nonsense", null],
  ])("home relay %s", (url, want) => expect(relayHost(url)).toBe(want));
});

describe("changelog notes", () => {
  it.each([
    ["a dash item continued, then a star item", "- a\ncontinued\n* b", ["a continued", "b"]],
    ["blank lines skipped", "\n- one\n\n- two\n", ["one", "two"]],
    ["a first plain line starts an item", "Fixes\n- x", ["Fixes", "x"]],
    ["none", "", []],
  ])("%s", (_n, notes, want) => expect(changelogItems(notes)).toEqual(want));

  it("offers the available update's notes, else the running version's", () => {
    expect(
      changelogOf({
        state: "available",
        availableVersion: "2.0",
        notes: "- new",
        currentVersion: "1.0",
        currentNotes: "- old",
      }),
    ).toEqual({ version: "2.0", items: ["new"] });
    expect(changelogOf({ state: "current", currentVersion: "1.0", currentNotes: "- old" })).toEqual({
      version: "1.0",
      items: ["old"],
    });
    expect(changelogOf({ state: "current", currentVersion: "1.0" })).toBeNull();
  });
});

describe("update row", () => {
  it.each([
    [
      { state: "available", availableVersion: "2.0" },
      "Version 2.0 is available",
      "Installing restarts the app. Your terminals keep running.",
      "install",
    ],
    [
      { state: "installing" },
      "Installing the update…",
      "The app restarts when it is ready. Your terminals keep running.",
      null,
    ],
    [{ state: "checking", currentVersion: "1.0" }, "Quorvane 1.0", "Checking for updates…", null],
    [{ state: "current", currentVersion: "1.0" }, "Quorvane 1.0", "Up to date.", "check"],
    [{ state: "error", currentVersion: "1.0" }, "Quorvane 1.0", "Could not check for updates.", "check"],
    [{ state: "error", currentVersion: "1.0", error: "offline" }, "Quorvane 1.0", "offline", "check"],
    [{ state: "idle", currentVersion: "1.0" }, "Quorvane 1.0", null, "check"],
  ])("%o", (status, title, detail, action) => expect(updateRow(status)).toEqual({ title, detail, action }));
});

describe("completion thresholds", () => {
  it.each([
    [45_000, "30s", "30 seconds"],
    [60_000, "1min", "1 minute"],
    [NaN, "1min", "1 minute"],
    [10 ** 9, "1hr", "1 hour"],
    [1_000, "5s", "5 seconds"],
  ])("%d ms", (ms, label, words) => {
    const [l, t] = THRESHOLDS[thresholdIndex(ms)];
    expect(l).toBe(label);
    expect(durationWords(t)).toBe(words);
  });
});

it("the agent prompt writes its escapes out as text", () => {
  expect(AGENT_PROMPT).toContain("Sequence: \\x1b]777;notify;<title>;<body>\\x07 (UTF-8).");
  expect(/[\x00-\x09\x0b-\x1f]/.test(AGENT_PROMPT)).toBe(false);
  expect(AGENT_PROMPT.split("\n").length).toBe(32);
});
