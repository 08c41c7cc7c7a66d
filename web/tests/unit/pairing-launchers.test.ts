import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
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

// The host's own pairing-link test reads the same file: both sides must write
// the same bytes from the same payload.
interface SharedCases {
  compactHostId: [string, string][];
  compactEndpoint: [string, string][];
  compactHostKey: [string, string][];
  compactEndpointId: [string, string][];
  links: { what: string; payload: PairingPayload; link: string }[];
}
const shared = JSON.parse(
  readFileSync(fileURLToPath(new URL("../../../tests/host/pairing_link/links.json", import.meta.url)), "utf8"),
) as SharedCases;

describe("pairing link", () => {
  describe.each([
    ["compactHostId", compactId],
    ["compactEndpoint", compactEndpoint],
    ["compactHostKey", compactHostKey],
    ["compactEndpointId", hexToBase64Url],
  ] as const)("%s", (key, compact) => {
    it("has cases", () => expect(shared[key].length).toBeGreaterThan(0));
    it.each(shared[key])("%j", (input, want) => expect(compact(input)).toBe(want));
  });

  it("the shared cases hold links", () => expect(shared.links.length).toBeGreaterThan(0));
  it.each(shared.links.map((c) => [c.what, c] as const))("link: %s", (_n, c) =>
    expect(pairingLink(c.payload)).toBe(c.link),
  );

  const sample: PairingPayload = shared.links[0].payload;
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
