import { describe, expect, it } from "vitest";
import { firewallNotice } from "../../src/firewall/firewall";

describe("firewall notice", () => {
  it.each([
    ["no status", null, null],
    ["reachable", { reachable: true, state: "blocked" }, null],
    ["Linux: unsupported and reachable", { reachable: true, state: "unsupported" }, null],
    [
      "block all: no fix offered",
      { reachable: false, state: "blockAll" },
      ["The firewall blocks all connections", false],
    ],
    ["blocked", { reachable: false, state: "blocked" }, ["Blocked by the firewall", true]],
    ["anything else", { reachable: false, state: "unknown" }, ["Not allowed through the firewall yet", true]],
  ])("%s", (_n, status, want) => {
    const notice = firewallNotice(status);
    expect(notice && [notice.title, notice.fixable]).toEqual(want);
  });
});
