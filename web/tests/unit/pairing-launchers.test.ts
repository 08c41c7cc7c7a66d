import { describe, expect, it } from "vitest";
import {
  compactEndpoint,
  compactHostKey,
  compactId,
  hexToBase64Url,
  pairingLink,
  type PairingPayload,
} from "../../src/pairing/pairing-link";
import {
  editLauncherDraft,
  launcherError,
  launcherToSave,
  newLauncherDraft,
  splitShells,
  type ShellProfile,
} from "../../src/launchers/launcher";

// The same cases as the host's pairing-link tests: both sides must write the same bytes.
describe("pairing link", () => {
  it.each([
    ["00000000-0000-0000-0000-000000000000", "A".repeat(22)],
    ["ffffffff-ffff-ffff-ffff-ffffffffffff", "_".repeat(21) + "w"],
    ["123e4567-e89b-12d3-a456-426614174000", "Ej5FZ-ibEtOkVkJmFBdAAA"],
    ["123E4567-E89B-12D3-A456-426614174000", "123E4567-E89B-12D3-A456-426614174000"],
    ["123e4567-e89b-12d3-a456-42661417400", "123e4567-e89b-12d3-a456-42661417400"],
    ["123e4567-e89b-12d3-a456-4266141740000", "123e4567-e89b-12d3-a456-4266141740000"],
    ["123e4567+e89b+12d3+a456+426614174000", "123e4567+e89b+12d3+a456+426614174000"],
    ["123e4567-e89b-12d3-a456-42661417400g", "123e4567-e89b-12d3-a456-42661417400g"],
    ["host-1", "host-1"],
    ["", ""],
  ])("compact id %s", (input, want) => expect(compactId(input)).toBe(want));

  it.each([
    ["ws://192.168.1.20:47831", "192.168.1.20"],
    ["ws://192.168.1.20:5000", "192.168.1.20:5000"],
    ["ws://my-pc.local:047831", "my-pc.local:047831"],
    ["ws://h:0", "h:0"],
    ["wss://192.168.1.20:47831", "wss://192.168.1.20:47831"],
    ["WS://192.168.1.20:47831", "WS://192.168.1.20:47831"],
    ["ws://192.168.1.20", "ws://192.168.1.20"],
    ["ws://192.168.1.20:", "ws://192.168.1.20:"],
    ["ws://:47831", "ws://:47831"],
    ["ws://192.168.1.20:47831/", "ws://192.168.1.20:47831/"],
    ["ws://a/b:47831", "ws://a/b:47831"],
    ["ws://[::1]:47831", "ws://[::1]:47831"],
    ["ws://h:4783x", "ws://h:4783x"],
    ["ws://h:+47831", "ws://h:+47831"],
  ])("compact endpoint %s", (input, want) => expect(compactEndpoint(input)).toBe(want));

  it.each([
    ["SHA256:ab+c/d==", "ab-c_d"],
    ["SHA256:", ""],
    ["SHA256", "SHA256"],
    ["ab+c/d=", "ab-c_d"],
    ["sha256:ab", "sha256:ab"],
    ["SHA256:SHA256:x", "SHA256:x"],
    ["SHA256:a=b==", "a=b"],
    ["===", ""],
  ])("compact host key %s", (input, want) => expect(compactHostKey(input)).toBe(want));

  it.each([
    ["ab" + "a".repeat(62), "q6qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqo"],
    ["00ff10", "AP8Q"],
    ["00FF10", "AP8Q"],
    ["+0+f10", "AA8Q"],
    ["00zzff-110", "AP8Q"],
    ["00 fff10", "AP8Q"],
    ["++00", "AA"],
    ["00ff1", "AP8"],
    ["0", ""],
  ])("endpoint id %s", (input, want) => expect(hexToBase64Url(input)).toBe(want));

  const sample: PairingPayload = {
    version: 1,
    hostId: "123e4567-e89b-12d3-a456-426614174000",
    hostName: "Studio",
    endpoint: "ws://192.168.1.20:47831",
    pairingToken: "tok_9-Z",
    expiresAt: "2026-12-12T13:52:00Z",
    hostKey: "SHA256:Yq3+/x0=",
  };
  const base = "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/192.168.1.20/tok_9-Z/Yq3-_x0";
  const overlay = (mode: string, urls: string[], token?: string | null) => ({
    overlay: { endpointId: "00ff10", relays: { mode, urls, token } },
  });
  it.each([
    ["no overlay: no query", {}, base],
    [
      "the local endpoint wins",
      { localEndpoint: "ws://10.0.0.7:5000" },
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/10.0.0.7:5000/tok_9-Z/Yq3-_x0",
    ],
    [
      "an endpoint not compacted has its slashes escaped, not its colons",
      { endpoint: "wss://relay.example:443/ws" },
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/wss:%2F%2Frelay.example:443%2Fws/tok_9-Z/Yq3-_x0",
    ],
    ["public relays", overlay("public", []), base + "?o=AP8Q"],
    [
      "custom relays with a token",
      overlay("custom", ["https://a.example", "https://b.example:8443/r"], "s3cret"),
      base + "?o=AP8Q&m=c&u=https%3A%2F%2Fa.example+https%3A%2F%2Fb.example%3A8443%2Fr&a=s3cret",
    ],
    ["an empty token", overlay("custom", ["https://a.example"], ""), base + "?o=AP8Q&m=c&u=https%3A%2F%2Fa.example"],
    ["no token", overlay("custom", ["https://a.example"], null), base + "?o=AP8Q&m=c&u=https%3A%2F%2Fa.example"],
    ["another relay mode", overlay("Custom", ["https://a.example"], "t"), base + "?o=AP8Q"],
    [
      "path escaping",
      { pairingToken: "a-_.!~*'():/ ?#&=+%é" },
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/192.168.1.20/a-_.!~*'():%2F%20%3F%23%26%3D%2B%25%C3%A9/Yq3-_x0",
    ],
    [
      "a literal %3A stays escaped",
      { pairingToken: "%3A" },
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/192.168.1.20/%253A/Yq3-_x0",
    ],
    [
      "query escaping",
      overlay("custom", ["https://a.example"], "a b*-._~!'+&=é"),
      base + "?o=AP8Q&m=c&u=https%3A%2F%2Fa.example&a=a+b*-._%7E%21%27%2B%26%3D%C3%A9",
    ],
    ["empty segments", { hostId: "", endpoint: "", pairingToken: "", hostKey: "SHA256:" }, "quorvane://pair////"],
  ])("link: %s", (_n, change, want) => expect(pairingLink({ ...sample, ...change })).toBe(want));

  it("a lone surrogate in the token is carried as U+FFFD instead of failing", () =>
    expect(pairingLink({ ...sample, pairingToken: "a\uD800b" })).toBe(
      "quorvane://pair/Ej5FZ-ibEtOkVkJmFBdAAA/192.168.1.20/a%EF%BF%BDb/Yq3-_x0",
    ));
});

describe("launchers", () => {
  const profiles: ShellProfile[] = [
    { id: "bash", name: "Bash" },
    { id: "zsh", name: "Zsh" },
    { id: "dev", name: "Dev server", launcher: { command: "npm run dev", shellId: "zsh" } },
    { id: "old", name: "Old", launcher: { command: "x", shellId: "fish" } },
  ];

  it("splits shells from launchers", () => {
    const { shells, launchers } = splitShells(profiles);
    expect(shells.map((s) => s.id)).toEqual(["bash", "zsh"]);
    expect(launchers.map((s) => s.id)).toEqual(["dev", "old"]);
  });

  it.each([
    ["a shell entry", "zsh", "zsh"],
    ["a launcher entry: its shell", "dev", "zsh"],
    ["a launcher on a missing shell: the first shell", "old", "bash"],
    ["no entry", null, "bash"],
  ])("new draft from %s", (_n, from, shellId) =>
    expect(newLauncherDraft(profiles, from)).toEqual({ name: "", command: "", shellId }),
  );

  it("no shells give no shell", () => expect(newLauncherDraft([], null).shellId).toBe(""));

  it("an edit draft carries the launcher's fields", () =>
    expect(editLauncherDraft(profiles[2])).toEqual({
      id: "dev",
      name: "Dev server",
      command: "npm run dev",
      shellId: "zsh",
    }));

  const ok = { name: "Dev", command: "npm run dev", shellId: "bash" };
  it.each([
    ["valid", ok, null],
    ["blank name", { ...ok, name: "  " }, "Give the launcher a name."],
    [
      "65-character name with no command",
      { ...ok, name: "n".repeat(65), command: "" },
      "Keep the name to 64 characters.",
    ],
    ["64 code points of emoji", { ...ok, name: "😀".repeat(64) }, null],
    ["blank command", { ...ok, command: " \t" }, "Enter the command the launcher runs."],
    ["2001-character command", { ...ok, command: "x".repeat(2001) }, "Keep the command to 2000 characters."],
    ["two lines", { ...ok, command: "a\nb" }, "Put the command on one line."],
    ["a carriage return", { ...ok, command: "a\rb" }, "Put the command on one line."],
    ["a trailing newline is trimmed", { ...ok, command: "a\n" }, null],
    ["a shell this computer lacks", { ...ok, shellId: "fish" }, "Pick a shell this computer has."],
    ["a launcher is not a shell", { ...ok, shellId: "dev" }, "Pick a shell this computer has."],
  ])("validation: %s", (_n, draft, want) => expect(launcherError(draft, profiles)).toBe(want));

  it("sends trimmed texts, and the id only when editing", () => {
    expect(launcherToSave({ name: " Dev ", command: " npm run dev ", shellId: "bash" })).toEqual({
      name: "Dev",
      command: "npm run dev",
      shellId: "bash",
    });
    expect(launcherToSave({ id: "dev", name: "D", command: "c", shellId: "bash" }).id).toBe("dev");
  });
});
