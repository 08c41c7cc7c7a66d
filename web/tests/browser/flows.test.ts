import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { calls, fakeSegments, paneDump, referenceDump, sharedBrowser, shots, waitAttached } from "./harness";
import { PROMPT, state } from "./fixtures";

const openPage = sharedBrowser();

const setup = (body: string) => `(() => { const fake = window.__fake; ${body} })();`;
type Fake = {
  output(id: string, d: string): number;
  emit(n: string, p: unknown): void;
  state: Record<string, unknown>;
  release?: () => void;
};
const debugLines = async (page: Page) => (await calls(page, "log_debug")).map((c) => String(c.args.message));
/** A page whose one session, s1 (80 x 24) in project p1, holds `history`. */
const openOne = (history: string) =>
  openPage(
    setup(`
      fake.session("s1", 80, 24);
      fake.history("s1", ${JSON.stringify(history)});
      fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
    `),
  );
/** Waits until s1's pane is attached, has parsed all it was given and shows `text`. */
const waitShown = (page: Page, text: string) =>
  page.waitForFunction(
    (last) => {
      const pane = (
        window as unknown as {
          __quorvanePanes: Map<string, { attached: boolean; replayer: { idle: boolean }; screenDump(): string }>;
        }
      ).__quorvanePanes.get("s1")!;
      return pane.attached && pane.replayer.idle && pane.screenDump().includes(last);
    },
    text,
    { timeout: 60000, polling: 200 },
  );

describe("replies", () => {
  it("queries in the history are not answered again; live ones are", async () => {
    const { page } = await openOne("old query\x1b[c\x1b[6n\r\n$ ");
    await waitAttached(page, "s1");
    expect(await calls(page, "write_session")).toEqual([]);
    await page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.output("s1", "\x1b[c"));
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "write_session",
      ),
    );
    const writes = await calls(page, "write_session");
    expect(writes.map((c) => c.args.data)).toEqual([expect.stringMatching(/^\x1b\[\?[\d;]+c$/)]);
    await page.context().close();
  });
});

/**
 * A session at its prompt under `yes`, then 12 MiB of `line` repeated in
 * 64 KiB chunks pushed at once and "done": answers the page and the most
 * live output its replayer held queued meanwhile.
 */
async function floodAtOnce(line: string) {
  const { page } = await openPage(
    setup(`
      fake.session("s1", 80, 24);
      fake.history("s1", ${JSON.stringify(PROMPT)} + "yes\\r\\n");
      fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
    `),
  );
  await waitAttached(page, "s1");
  const peak = await page.evaluate((text) => {
    const f = (window as unknown as { __fake: Fake }).__fake;
    const pane = (
      window as unknown as { __quorvanePanes: Map<string, { replayer: { queuedLiveChars: number } }> }
    ).__quorvanePanes.get("s1")!;
    const chunk = text.repeat(Math.floor(65536 / text.length));
    let most = 0;
    for (let i = 0; i < 192; i++) {
      f.output("s1", chunk);
      most = Math.max(most, pane.replayer.queuedLiveChars);
    }
    f.output("s1", "done\r\n");
    return most;
  }, line);
  await waitShown(page, "done");
  expect((await paneDump(page, "s1")).rows.slice(-3)).toEqual(["|y", "|y", "|done"]);
  return { page, peak };
}

describe("floods", () => {
  it("output far faster than the page parses stays bounded and the screen ends right", async () => {
    // Coloured lines, as a program colouring every line writes them (plain
    // lines would be passed over).
    const { page, peak } = await floodAtOnce("\x1b[1my\x1b[m\r\n");
    expect(peak).toBeLessThanOrEqual(8 * 1024 * 1024 + 65536);
    const again = (await calls(page, "attach_session")).slice(1);
    expect(again.length).toBeGreaterThan(0);
    expect(again[0].args).toMatchObject({ sessionId: "s1", fromStream: "stream-s1" });
    expect(Number(again[0].args.fromOffset)).toBeGreaterThan(0);
    expect((await debugLines(page)).some((l) => l.includes("flood session=s1"))).toBe(true);
    await page.context().close();
  }, 120000);

  it("a flood of plain lines is passed over where it would only scroll away: no attachment again, the screen right", async () => {
    // "y" lines, as `yes` writes them.
    const { page, peak } = await floodAtOnce("y\r\n");
    expect(peak).toBeLessThanOrEqual(2 * 1024 * 1024);
    expect(await calls(page, "attach_session")).toHaveLength(1);
    const passed = await page.evaluate(
      () =>
        (
          window as unknown as { __quorvanePanes: Map<string, { replayer: { passedOver: number } }> }
        ).__quorvanePanes.get("s1")!.replayer.passedOver,
    );
    expect(passed).toBeGreaterThan(6 * 1024 * 1024);
    await page.context().close();
  }, 120000);

  it("a flood while the history replays is bounded too, and fetched again once the replay ends", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.history("s1", ${JSON.stringify(PROMPT)} + "yes\\r\\n");
        let release;
        fake.attachHold = new Promise((r) => (release = r));
        fake.release = release;
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
      `),
    );
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "attach_session",
      ),
    );
    const peak = await page.evaluate(() => {
      const f = (window as unknown as { __fake: Fake }).__fake;
      const pane = (
        window as unknown as { __quorvanePanes: Map<string, { merge: { queuedChars: number } }> }
      ).__quorvanePanes.get("s1")!;
      const chunk = "y\r\n".repeat(65536 / 3);
      let most = 0;
      for (let i = 0; i < 160; i++) {
        f.output("s1", chunk);
        most = Math.max(most, pane.merge.queuedChars);
      }
      f.release!();
      return most;
    });
    expect(peak).toBeLessThanOrEqual(8 * 1024 * 1024 + 65536);
    await page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.output("s1", "done\r\n"));
    await waitShown(page, "done");
    expect((await paneDump(page, "s1")).rows.slice(-3)).toEqual(["|y", "|y", "|done"]);
    expect((await debugLines(page)).some((l) => l.includes("while replaying"))).toBe(true);
    await page.context().close();
  }, 120000);

  // A window behind a flood misses output the host leaves out; the host then
  // sends the next output past the gap, or, when the session has gone quiet,
  // an empty chunk at the offset its output reached.
  for (const [name, after] of [
    ["an empty chunk marks where the output went", ""],
    ["the next output starts past the gap", "next\r\n"],
  ]) {
    it(`output left out for a window behind is fetched again from the pane's offset: ${name}`, async () => {
      const { page } = await openOne("$ yes\r\n");
      await waitAttached(page, "s1");
      const held = await page.evaluate((after) => {
        const f = (window as unknown as { __fake: Fake & { history(id: string, d: string): number } }).__fake;
        const held = f.output("s1", "before\r\n") + "before\r\n".length;
        f.history("s1", "missed\r\n");
        const end = f.history("s1", "quiet\r\n") + "quiet\r\n".length;
        if (after) f.output("s1", after);
        else f.emit("desktop-data", { sessionId: "s1", data: "", offset: end });
        return held;
      }, after);
      await waitShown(page, after ? "next" : "quiet");
      const rows = (await paneDump(page, "s1")).rows.filter((r) => r.trim() !== "|");
      expect(rows.slice(1, after ? 5 : 4)).toEqual(["|before", "|missed", "|quiet", ...(after ? ["|next"] : [])]);
      const again = (await calls(page, "attach_session")).slice(1);
      expect(again.length).toBe(1);
      expect(again[0].args).toMatchObject({ sessionId: "s1", fromStream: "stream-s1", fromOffset: held });
      await page.context().close();
    }, 120000);
  }

  it("a gap behind megabytes of queued output attaches again without parsing them first", async () => {
    const { page } = await openOne("$ yes\r\n");
    await waitAttached(page, "s1");
    // 4 MiB of coloured lines queued for the terminal (under the flood
    // bound; plain ones would be passed over), then
    // output the host left out, then output past it.
    const queuedEnd = await page.evaluate(() => {
      const f = (window as unknown as { __fake: Fake & { history(id: string, d: string): number } }).__fake;
      const chunk = "\x1b[1my\x1b[m\r\n".repeat(65536 / 10);
      let end = 0;
      for (let i = 0; i < 64; i++) end = f.output("s1", chunk) + chunk.length;
      f.history("s1", "missed\r\n");
      f.output("s1", "past the gap\r\n");
      return end;
    });
    await waitShown(page, "past the gap");
    expect((await paneDump(page, "s1")).rows.slice(-3)).toEqual(["|y", "|missed", "|past the gap"]);
    // What was queued comes again with the attachment rather than being
    // parsed before it: the pane asks from well before the queue's end.
    const again = (await calls(page, "attach_session")).slice(1);
    expect(again.length).toBe(1);
    expect(again[0].args.fromOffset).toBeLessThan(queuedEnd / 2);
    await page.context().close();
  }, 120000);

  it("a key typed far behind a flood skips the queued output: the program's answer shows first, the lines above it after", async () => {
    const { page } = await openOne("$ yes\r\n");
    await page.evaluate(() => ((window as unknown as { __fake: { historyCap: number } }).__fake.historyCap = 1 << 20));
    await waitAttached(page, "s1");
    // 7 MiB of coloured lines queued for the terminal (under the flood
    // bound; plain ones would be passed over), numbered so that a line
    // shown twice or lost shows.
    const last = await page.evaluate(() => {
      const f = (window as unknown as { __fake: Fake }).__fake;
      let n = 0;
      for (let i = 0; i < 112; i++) {
        let chunk = "";
        while (chunk.length < 65536) chunk += `\x1b[1m${++n}\x1b[m\r\n`;
        f.output("s1", chunk);
      }
      return n;
    });
    // Attachments for the whole history wait until the test lets them go.
    await page.evaluate(() => {
      const f = (window as unknown as { __fake: Fake & { holdAttachWhen: (a: { scrollback?: number }) => boolean } })
        .__fake;
      f.holdAttachWhen = (a) => a.scrollback !== 0;
    });
    await page.keyboard.press("Control+c");
    // The program's answer, which the host would send after the flood.
    await page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.output("s1", "^C\r\n$ back"));
    const terminal = () =>
      page.evaluate(() => {
        const f = (window as unknown as { __fake: Fake & { calls: { cmd: string; args: { scrollback?: number } }[] } })
          .__fake;
        const pane = (
          window as unknown as { __quorvanePanes: Map<string, { screenDump(): string }> }
        ).__quorvanePanes.get("s1")!;
        return {
          screen: pane.screenDump(),
          historyAsked: f.calls.filter((c) => c.cmd === "attach_session" && c.args.scrollback === 50000).length > 1,
        };
      });
    // The screen with the answer shows while the history is still to come.
    await expect.poll(async () => (await terminal()).screen.includes("$ back"), { timeout: 60000 }).toBe(true);
    await expect.poll(async () => (await terminal()).historyAsked, { timeout: 60000 }).toBe(true);
    const writes = await calls(page, "write_session");
    expect(writes.map((c) => c.args.data)).toEqual(["\x03"]);
    // The screen came alone, from no offset (the queue is not parsed
    // first); the history whole.
    const attaches = (await calls(page, "attach_session")).slice(1);
    expect(attaches.map((c) => [c.args.fromOffset ?? null, c.args.scrollback])).toEqual([
      [null, 0],
      [null, 50000],
    ]);
    await page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.release!());
    await waitShown(page, "$ back");
    const rows = (await paneDump(page, "s1")).rows;
    expect(rows.slice(-2)).toEqual(["|^C", "|$ back"]);
    // The lines above, scrollback and screen, follow one another up to the
    // flood's last: none lost at the seam, none twice.
    const numbers = await page.evaluate(() => {
      const pane = (
        window as unknown as {
          __quorvanePanes: Map<
            string,
            {
              term: {
                buffer: {
                  active: { length: number; getLine(y: number): { translateToString(t: boolean): string } | undefined };
                };
              };
            }
          >;
        }
      ).__quorvanePanes.get("s1")!;
      const b = pane.term.buffer.active;
      const out: number[] = [];
      for (let y = 0; y < b.length; y++) {
        const text = b.getLine(y)?.translateToString(true) ?? "";
        if (/^\d+$/.test(text)) out.push(Number(text));
      }
      return out;
    });
    expect(numbers.length).toBeGreaterThan(40000);
    expect(numbers[numbers.length - 1]).toBe(last);
    expect(numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1)).toBe(true);
    expect((await debugLines(page)).some((l) => l.includes("skips the backlog"))).toBe(true);
    await page.context().close();
  }, 120000);

  it("a gap met after a key, where the application skipped the output waiting for the page, brings the screen first too", async () => {
    const { page } = await openOne("$ yes\r\n");
    await waitAttached(page, "s1");
    await page.evaluate(() => {
      const f = (
        window as unknown as {
          __fake: Fake & {
            holdAttachWhen: (a: { scrollback?: number }) => boolean;
            history(id: string, d: string): number;
          };
        }
      ).__fake;
      f.holdAttachWhen = (a) => a.scrollback !== 0;
      // Output still to be parsed when the key goes.
      f.output("s1", "\x1b[1my\x1b[m\r\n".repeat(10000));
      const pane = (
        window as unknown as { __quorvanePanes: Map<string, { term: { textarea?: HTMLElement } }> }
      ).__quorvanePanes.get("s1")!;
      pane.term.textarea!.dispatchEvent(
        new KeyboardEvent("keydown", { key: "c", code: "KeyC", ctrlKey: true, bubbles: true, cancelable: true }),
      );
      // What the application dropped never reaches the page: the answer comes past a gap.
      f.history("s1", "y\r\n".repeat(100000));
      f.output("s1", "^C\r\n$ back");
    });
    await page.waitForFunction(
      () => typeof (window as unknown as { __fake: Fake }).__fake.release === "function",
      undefined,
      { timeout: 60000 },
    );
    expect((await calls(page, "write_session")).map((c) => c.args.data)).toEqual(["\x03"]);
    const attaches = (await calls(page, "attach_session")).slice(1);
    expect(attaches.map((c) => [c.args.fromOffset ?? null, c.args.scrollback])).toEqual([
      [null, 0],
      [null, 50000],
    ]);
    expect((await paneDump(page, "s1")).rows.slice(-2)).toEqual(["|^C", "|$ back"]);
    // At every frame while the history replays, the answer stays in view:
    // on the terminal, or on the still copy of its screen over it.
    await page.evaluate(() => {
      type Seen = { frames: number; blank: number; stop: boolean };
      const w = window as unknown as {
        __seen: Seen;
        __quorvanePanes: Map<string, { el: HTMLElement; screenDump(): string }>;
      };
      const pane = w.__quorvanePanes.get("s1")!;
      const seen: Seen = (w.__seen = { frames: 0, blank: 0, stop: false });
      const check = () => {
        const still = pane.el.querySelector(".replay-still")!;
        const stillShows = getComputedStyle(still).display !== "none" && still.textContent!.includes("$ back");
        const outOfView = pane.el.classList.contains("is-refilling") || pane.el.classList.contains("is-replaying");
        const terminalShows = !outOfView && pane.screenDump().includes("$ back");
        seen.frames++;
        if (!stillShows && !terminalShows) seen.blank++;
        if (!seen.stop) requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    await page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.release!());
    await expect
      .poll(() => debugLines(page).then((lines) => lines.some((l) => /caught up session=s1 answered/.test(l))), {
        timeout: 60000,
      })
      .toBe(true);
    await waitShown(page, "$ back");
    const seen = await page.evaluate(() => {
      const w = window as unknown as { __seen: { frames: number; blank: number; stop: boolean } };
      w.__seen.stop = true;
      return w.__seen;
    });
    expect(seen.frames).toBeGreaterThan(0);
    expect(seen.blank).toBe(0);
    expect((await paneDump(page, "s1")).rows.slice(-2)).toEqual(["|^C", "|$ back"]);
    await page.context().close();
  }, 120000);

  it("a command typed at an idle prompt leaves the flood it starts to be fetched again from the pane's offset", async () => {
    const { page } = await openOne("$ ");
    await waitAttached(page, "s1");
    await page.keyboard.type("yes");
    await page.keyboard.press("Enter");
    const held = await page.evaluate(() => {
      const f = (window as unknown as { __fake: Fake & { history(id: string, d: string): number } }).__fake;
      const held = f.output("s1", "yes\r\ny\r\n") + "yes\r\ny\r\n".length;
      f.history("s1", "y\r\n".repeat(1000));
      f.output("s1", "y\r\nlast\r\n");
      return held;
    });
    await waitShown(page, "last");
    const again = (await calls(page, "attach_session")).slice(1);
    expect(again.map((c) => [c.args.fromOffset, c.args.scrollback])).toEqual([[held, 50000]]);
    await page.context().close();
  }, 120000);

  it("keys typed while a catch-up parses the history reach the program", async () => {
    const { page } = await openOne("$ yes\r\n");
    await waitAttached(page, "s1");
    await page.evaluate(() => {
      const f = (window as unknown as { __fake: Fake & { holdAttachWhen: (a: { scrollback?: number }) => boolean } })
        .__fake;
      const chunk = "\x1b[1my\x1b[m\r\n".repeat(65536 / 10);
      for (let i = 0; i < 112; i++) f.output("s1", chunk);
      f.holdAttachWhen = (a) => a.scrollback !== 0;
    });
    await page.keyboard.press("Control+c");
    await page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.output("s1", "^C\r\n$ "));
    await page.waitForFunction(
      () => typeof (window as unknown as { __fake: Fake }).__fake.release === "function",
      undefined,
      { timeout: 60000 },
    );
    // The history's answer goes, and a key is typed while it is parsed.
    const typedWhileParsing = await page.evaluate(async () => {
      const pane = (
        window as unknown as {
          __quorvanePanes: Map<string, { replayingHistory_: boolean; term: { textarea?: HTMLElement } }>;
        }
      ).__quorvanePanes.get("s1")!;
      (window as unknown as { __fake: Fake }).__fake.release!();
      for (let i = 0; i < 1000 && !pane.replayingHistory_; i++) await new Promise((r) => setTimeout(r, 0));
      const parsing = pane.replayingHistory_;
      pane.term.textarea!.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true, cancelable: true }));
      return parsing;
    });
    expect(typedWhileParsing).toBe(true);
    await waitShown(page, "$");
    const writes = await calls(page, "write_session");
    expect(writes.map((c) => c.args.data)).toEqual(["\x03", "x"]);
    await page.context().close();
  }, 120000);

  it("50 project switches during a flood keep a counter's numbers consecutive", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 60, 20);
        fake.session("s2", 60, 20);
        fake.history("s1", "$ counter\\r\\n");
        fake.history("s2", "$ ");
        fake.state = ${JSON.stringify(
          state(
            [
              { id: "s1", projectId: "p1" },
              { id: "s2", projectId: "p2" },
            ],
            "p1",
          ),
        )};
      `),
    );
    await waitAttached(page, "s1");
    await page.evaluate(async () => {
      const f = (window as unknown as { __fake: Fake }).__fake;
      let n = 0;
      const tick = () => {
        let text = "";
        for (let i = 0; i < 200; i++) text += `${++n}\r\n`;
        f.output("s1", text);
      };
      for (let s = 0; s < 50; s++) {
        tick();
        f.state = { ...f.state, currentProjectId: s % 2 === 0 ? "p2" : "p1" };
        f.emit("desktop-state", f.state);
        await new Promise((r) => setTimeout(r, 20));
        tick();
      }
      f.state = { ...f.state, currentProjectId: "p1" };
      f.emit("desktop-state", f.state);
    });
    await page.waitForTimeout(300);
    await waitAttached(page, "s1", 60000);
    const dump = await paneDump(page, "s1");
    expect(dump).toEqual(await referenceDump(await fakeSegments(page, "s1")));
    const numbers = dump.rows.map((r) => Number(r.slice(1))).filter((n) => n > 0);
    numbers.forEach((n, i) => i > 0 && expect(n).toBe(numbers[i - 1] + 1));
    expect(numbers.at(-1)).toBe(20000);
    await page.context().close();
  }, 240000);
});

describe("the history worker", () => {
  it("a long history with many grid changes is rebuilt in the worker and matches a full replay", async () => {
    const { page, errors } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        let line = 0;
        for (let r = 0; r < 25; r++) {
          let text = "";
          while (text.length < 4 * 1024 * 1024 / 25) text += "row " + (++line) + " \\x1b[32m" + "z".repeat(line % 90) + "\\x1b[0m\\r\\n";
          fake.history("s1", text);
          fake.resizeHistory("s1", 60 + (r % 5) * 10, 20 + (r % 3));
        }
        fake.history("s1", "$ ");
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
      `),
    );
    await waitAttached(page, "s1", 120000);
    const lines = await debugLines(page);
    expect(lines.find((l) => l.includes("replay worker session=s1"))).toMatch(
      /replay worker session=s1 \d+x\d+ chars=\d+ in \d+ms/,
    );
    const dump = await paneDump(page, "s1");
    expect(dump).toEqual(await referenceDump(await fakeSegments(page, "s1")));
    expect(errors).toEqual([]);
    await page.context().close();
  }, 180000);
});

describe("hidden panes and the resume screen", () => {
  it("a hidden pane releases its viewport only once its attach call has settled", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.session("s2", 80, 24);
        fake.history("s1", "one$ ");
        fake.history("s2", "two$ ");
        let release;
        fake.attachHold = new Promise((r) => (release = r));
        fake.release = release;
        fake.state = ${JSON.stringify(
          state(
            [
              { id: "s1", projectId: "p1", title: "one" },
              { id: "s2", projectId: "p1", title: "two" },
            ],
            "p1",
            { selectedSessionId: "s1" },
          ),
        )};
      `),
    );
    await page.waitForSelector(".tab");
    await page.click("text=two");
    await page.waitForTimeout(200);
    expect((await calls(page, "release_session_viewport")).filter((c) => c.args.sessionId === "s1")).toEqual([]);
    await page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.release!());
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string; args: { sessionId: string } }[] } }).__fake.calls.some(
        (c) => c.cmd === "release_session_viewport" && c.args.sessionId === "s1",
      ),
    );
    const active = await calls(page, "set_active_session");
    expect(active.at(-1)!.args).toEqual({ sessionId: "s2" });
    await page.context().close();
  });

  it("the resume screen counts replayed sessions and lifts once the page is quiet", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.history("s1", "resumed$ ");
        let release;
        fake.attachHold = new Promise((r) => (release = r));
        fake.release = release;
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1", { resume: { sessionIds: ["s1"] } }))};
      `),
    );
    await page.waitForSelector(".resume-screen");
    expect(await page.textContent(".resume-text")).toBe("Resuming sessions 0/1");
    await page.screenshot({ path: join(shots, "resume-screen.png") });
    await page.evaluate(() => (window as unknown as { __fake: Fake }).__fake.release!());
    await page.waitForSelector(".resume-screen", { state: "detached", timeout: 20000 });
    const lines = await debugLines(page);
    expect(lines.some((l) => /^\[resume\] screen lifted after \d+ms \(quiet\)$/.test(l))).toBe(true);
    expect((await calls(page, "note_session_resumed")).map((c) => c.args.sessionId)).toContain("s1");
    await page.context().close();
  });

  it("with nothing to resume in the shown project the screen lifts after 750 quiet ms; without resume it never shows", async () => {
    const { page } = await openPage(
      setup(`
        fake.state = ${JSON.stringify({ ...state([], "p1"), projects: [{ id: "p1" }], resume: { sessionIds: ["gone"] } })};
      `),
      undefined,
      // The screen's quiet time runs on a clock that moves only when told,
      // so a slow machine cannot lift it before its text is read.
      async (p) => {
        await p.clock.install({ time: 1_000_000 });
        await p.clock.pauseAt(1_001_000);
      },
    );
    await page.waitForSelector(".resume-screen");
    expect(await page.textContent(".resume-text")).toBe("Resuming sessions…");
    // Time moves on in steps until the screen lifts: whatever the page waits
    // for first (its panes, its worker) arrives when it arrives.
    for (let i = 0; i < 200 && (await page.$(".resume-screen")); i++) await page.clock.runFor(250);
    await page.waitForSelector(".resume-screen", { state: "detached", timeout: 20000 });
    const lifted = (await debugLines(page)).find((l) => l.startsWith("[resume]"))!;
    expect(Number(/after (\d+)ms \(quiet\)/.exec(lifted)?.[1])).toBeGreaterThanOrEqual(750);
    await page.context().close();

    const second = await openPage(
      setup(`fake.state = ${JSON.stringify({ ...state([], "p1"), projects: [{ id: "p1" }] })};`),
    );
    await second.page.waitForSelector(".app-shell");
    await second.page.waitForTimeout(300);
    expect(await second.page.$(".resume-screen")).toBeNull();
    await second.page.context().close();
  });

  it("no web view menu on the terminal; the edit menu stays in text fields", async () => {
    const { page } = await openPage(
      setup(`
        fake.session("s1", 80, 24);
        fake.state = ${JSON.stringify(state([{ id: "s1", projectId: "p1" }], "p1"))};
      `),
    );
    await waitAttached(page, "s1");
    const prevented = await page.evaluate(() => {
      const fire = (el: Element) => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const input = document.createElement("input");
      document.body.appendChild(input);
      const checkbox = document.createElement("input");
      checkbox.type = "checkbox";
      document.body.appendChild(checkbox);
      return [
        fire(document.querySelector(".xterm-screen")!),
        fire(document.querySelector(".tab-strip")!),
        fire(input),
        fire(checkbox),
      ];
    });
    expect(prevented).toEqual([true, true, false, true]);
    await page.context().close();
  });
});
