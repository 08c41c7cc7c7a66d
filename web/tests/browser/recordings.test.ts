// The page fed what a real host sent a window (tests/recorder/record.py):
// answers, grid events and output frames with their offsets, replayed by the
// stand-in. Each pane's screen is compared with a fresh full replay of the
// same stream, and with a replay of what the host itself answered to a full
// attach at the end of the recording.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  calls,
  fakeSegments,
  paneDump,
  readRecording,
  referenceDump,
  sharedBrowser,
  type Dump,
  waitAttached,
} from "./harness";

const openPage = sharedBrowser();

interface Opts {
  /** Every session of the recording gets a tab; this one (by index) is selected, else the first. */
  select?: number;
  /** Another project with one quiet session of the stand-in's own, to switch to. */
  elsewhere?: boolean;
  /** Setup run after the recording is loaded (fake in scope). */
  body?: string;
}

/** Opens the page on a recording: its sessions hold what their first attach answered. */
async function openRecording(name: string, opts: Opts = {}) {
  const rec = readRecording(name);
  const tabs = rec.sessions;
  const sessions = tabs.map((id, i) => ({ id, projectId: "p1", title: `tab ${i + 1}` }));
  if (opts.elsewhere) sessions.push({ id: "other", projectId: "p2", title: "other" });
  const projects = [{ id: "p1", name: "work" }, ...(opts.elsewhere ? [{ id: "p2", name: "elsewhere" }] : [])];
  const state = {
    projects,
    sessions,
    currentProjectId: "p1",
    selectedSessionId: tabs[opts.select ?? 0],
    terminalTheme: {},
  };
  const setup = `(() => { const fake = window.__fake;
    fake.stateHold = fetch("/__recordings/${name}.json").then((r) => r.json()).then((rec) => {
      fake.loadRecording(rec);
      ${opts.elsewhere ? 'fake.session("other", 80, 24); fake.history("other", "elsewhere$ ");' : ""}
      fake.state = ${JSON.stringify(state)};
      ${opts.body ?? ""}
    }); })();`;
  const opened = await openPage(setup);
  return { ...opened, rec };
}

const fakeEval = <T>(page: Page, body: string) => page.evaluate<T>(`(() => { const fake = window.__fake; ${body} })()`);
const play = (page: Page, count?: number) => fakeEval<number>(page, `return fake.play(${count ?? ""});`);
const switchTo = (page: Page, project: string) =>
  fakeEval<void>(
    page,
    `fake.state = { ...fake.state, currentProjectId: "${project}" }; fake.emit("desktop-state", fake.state);`,
  );
/** What the pane sent the session besides focus reports (vim asks for them; taking the keyboard says so). */
const replies = async (page: Page) =>
  (await calls(page, "write_session")).map((c) => c.args.data).filter((d) => d !== "\x1b[I" && d !== "\x1b[O");
const debugLines = async (page: Page) => (await calls(page, "log_debug")).map((c) => String(c.args.message));

/** The pane equals a fresh replay of the stream it was fed, and of the host's own full answer. */
async function expectFaithful(
  page: Page,
  id: string,
  final: { segments: { cols: number; rows: number; data: string }[] },
) {
  expect(await fakeEval<string[]>(page, "return fake.gaps;")).toEqual([]);
  const dump: Dump = await paneDump(page, id);
  expect(dump).toEqual(await referenceDump(await fakeSegments(page, id)));
  expect(dump).toEqual(await referenceDump(final.segments));
  return dump;
}

describe("a recorded shell", () => {
  it("typing at a prompt: output pushed while the attach is answered is written once", async () => {
    const { page, rec, foreign, errors } = await openRecording("shell", {
      body: `let release; fake.attachHold = new Promise((r) => (release = r)); fake.release = release;`,
    });
    const id = rec.sessions[0];
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.some(
        (c) => c.cmd === "attach_session",
      ),
    );
    const steps = await fakeEval<number>(page, "return fake.steps.length;");
    expect(steps).toBeGreaterThan(4);
    // Half the typing reaches the page before the host's answer, the rest after.
    await play(page, Math.floor(steps / 2));
    await fakeEval(page, "fake.release();");
    await play(page);
    await waitAttached(page, id);
    const dump = await expectFaithful(page, id, rec.finals[id]);
    expect(dump.rows.join("\n")).toContain("héllo €😀 42");
    expect(foreign).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("a recorded editor", () => {
  it("vim with the mouse on: no replies while replaying, a re-mount asks for the delta and keeps mouse tracking", async () => {
    const { page, rec } = await openRecording("vim", { elsewhere: true });
    const id = rec.sessions[0];
    const steps = await fakeEval<number>(page, "return fake.steps.length;");
    // The page sees vim start in the history it replays, and its queries are not answered.
    await play(page, Math.floor(steps / 2));
    await waitAttached(page, id);
    expect(await replies(page)).toEqual([]);
    await switchTo(page, "p2");
    await waitAttached(page, "other");
    await play(page);
    await switchTo(page, "p1");
    await waitAttached(page, id);
    const last = (await calls(page, "attach_session")).filter((c) => c.args.sessionId === id).at(-1)!;
    expect(Number(last.args.fromOffset)).toBeGreaterThan(0);
    expect((await debugLines(page)).some((l) => l.includes(`buffer session=${id} delta from=`))).toBe(true);
    const dump = await expectFaithful(page, id, rec.finals[id]);
    expect(dump.buffer).toBe("alternate");
    const mouse = await page.evaluate(
      (s) =>
        (
          window as unknown as { __quorvanePanes: Map<string, { term: { modes: { mouseTrackingMode: string } } }> }
        ).__quorvanePanes.get(s)!.term.modes.mouseTrackingMode,
      id,
    );
    expect(mouse).not.toBe("none");
    expect(await replies(page)).toEqual([]);
    await page.context().close();
  });
});

describe("a recorded flood", () => {
  const bounded = (page: Page) =>
    fakeEval<number>(
      page,
      `const panes = window.__quorvanePanes; let most = 0;
       while (fake.play(16) > 0)
         for (const pane of panes.values()) most = Math.max(most, pane.replayer.queuedLiveChars, pane.merge.queuedChars);
       return most;`,
    );

  it("yes for 3 s in view stays bounded and ends on the host's screen", async () => {
    const { page, rec } = await openRecording("yes");
    const id = rec.sessions[0];
    await waitAttached(page, id);
    expect(await bounded(page)).toBeLessThanOrEqual(8 * 1024 * 1024 + 1024 * 1024);
    await waitAttached(page, id, 120000);
    const dump = await expectFaithful(page, id, rec.finals[id]);
    expect(dump.rows.join("\n")).toContain("flood over");
    // More than the bound came: the queued writes were dropped and fetched again.
    expect((await debugLines(page)).some((l) => l.includes(`flood session=${id}`))).toBe(true);
    await page.context().close();
  }, 240000);

  it("yes in a hidden tab: the tab shows the host's screen once selected, and the shown one kept its own", async () => {
    const { page, rec } = await openRecording("yes", { select: 1 });
    const [id, quiet] = rec.sessions;
    await waitAttached(page, quiet);
    await waitAttached(page, id);
    expect(await bounded(page)).toBeLessThanOrEqual(8 * 1024 * 1024 + 1024 * 1024);
    await waitAttached(page, id, 120000);
    await expectFaithful(page, quiet, rec.finals[quiet]);
    await page.click("text=tab 1");
    await waitAttached(page, id, 120000);
    await expectFaithful(page, id, rec.finals[id]);
    expect((await debugLines(page)).some((l) => l.includes(`flood session=${id}`))).toBe(true);
    await page.context().close();
  }, 240000);
});

describe("recorded grid changes", () => {
  it("30 resizes while typing, followed live and replayed from the history", async () => {
    const { page, rec } = await openRecording("resizes");
    const id = rec.sessions[0];
    await waitAttached(page, id);
    await play(page);
    await waitAttached(page, id);
    await expectFaithful(page, id, rec.finals[id]);
    await page.context().close();

    // A pane opened afterwards replays the 30 grids from the host's answer.
    const grids = rec.finals[id].segments.length;
    expect(grids).toBeGreaterThanOrEqual(30);
    const again = await openRecording("resizes", { body: "fake.play(Infinity, true);" });
    await waitAttached(again.page, id);
    await expectFaithful(again.page, id, rec.finals[id]);
    await again.page.context().close();
  }, 120000);

  it("4 MiB across 25 grids is rebuilt in the history worker", async () => {
    const { page, rec, errors } = await openRecording("worker", { body: "fake.play(Infinity, true);" });
    const id = rec.sessions[0];
    await waitAttached(page, id, 180000);
    expect((await debugLines(page)).some((l) => new RegExp(`replay worker session=${id} \\d+x\\d+`).test(l))).toBe(
      true,
    );
    await expectFaithful(page, id, rec.finals[id]);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 240000);
});

describe("a recorded host restart", () => {
  it("a new stream id resets the pane and replays in full, leaving no old modes", async () => {
    const { page, rec } = await openRecording("restart", { elsewhere: true });
    const id = rec.sessions[0];
    await waitAttached(page, id);
    await switchTo(page, "p2");
    await waitAttached(page, "other");
    await play(page);
    await switchTo(page, "p1");
    await waitAttached(page, id);
    const attaches = (await calls(page, "attach_session")).filter((c) => c.args.sessionId === id);
    // The pane asked to resume the old stream; the host answered with its new one, in full.
    const first = rec.frames.find((f) => f.kind === "answer" && f.op === "attach_session") as {
      ok: { streamId: string };
    };
    expect(first.ok.streamId).not.toBe(rec.finals[id].streamId);
    expect(attaches.at(-1)!.args.fromStream).toBe(first.ok.streamId);
    expect((await debugLines(page)).some((l) => l.includes(`buffer session=${id} full (asked from=`))).toBe(true);
    const dump = await expectFaithful(page, id, rec.finals[id]);
    expect(dump.rows.join("\n")).toContain("after the 1 restart");
    await page.context().close();
  }, 120000);
});
