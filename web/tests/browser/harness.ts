// Serves the built page from http://localhost and drives it in Debian's
// Chromium with the stand-in host installed before the page's script.

import { createServer, type Server } from "node:http";
import { mkdirSync, readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { gunzipSync } from "node:zlib";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { Terminal } from "@xterm/headless";
import { FrameReplayer } from "../../src/terminal/frame-replayer";
import { replaySteps } from "../../src/terminal/replay";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "../../dist");
export const shots = join(here, "../../test-results");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".wav": "audio/wav",
  ".json": "application/json",
};

const recordings = join(here, "recordings");

/** A recording of a real host (tests/recorder/record.py). */
export interface Recording {
  name: string;
  sessions: string[];
  frames: Record<string, unknown>[];
  /** What a fresh full attach answered at the end, by session. */
  finals: Record<string, { segments: { cols: number; rows: number; data: string }[]; streamId: string }>;
}

export function readRecording(name: string): Recording {
  return JSON.parse(gunzipSync(readFileSync(join(recordings, `${name}.json.gz`))).toString("utf8")) as Recording;
}

export async function serveDist(): Promise<{ server: Server; origin: string }> {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    // The recordings come from the page's own origin, like everything it fetches.
    const recording = /^\/__recordings\/(\w+)\.json$/.exec(path);
    if (recording) {
      try {
        const body = gunzipSync(await readFile(join(recordings, `${recording[1]}.json.gz`)));
        res.writeHead(200, { "content-type": "application/json" }).end(body);
      } catch {
        res.writeHead(404).end();
      }
      return;
    }
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return { server, origin: `http://localhost:${port}` };
}

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu"],
  });
}

export interface Opened {
  page: Page;
  foreign: string[];
  errors: string[];
}

/** Opens the page with the stand-in host; `setup` runs in the page before the page's script. */
export async function openPage(
  browser: Browser,
  origin: string,
  setup: string,
  size = { width: 900, height: 560 },
  before?: (page: Page) => Promise<void>,
): Promise<Opened> {
  const context = await browser.newContext({ viewport: size });
  const page = await context.newPage();
  const foreign: string[] = [];
  const errors: string[] = [];
  page.on("request", (r) => {
    if (!r.url().startsWith(origin + "/") && !r.url().startsWith("data:") && !r.url().startsWith("blob:"))
      foreign.push(r.url());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript({ path: join(here, "fake-host.js") });
  await before?.(page);
  await page.addInitScript(setup);
  await page.goto(origin + "/index.html");
  return { page, foreign, errors };
}

/**
 * What every browser test file stands on: the built page served from localhost
 * and one Chromium, both started before the file's first test and ended after
 * its last. Answers `openPage` bound to them.
 */
export function sharedBrowser(): (
  setup: string,
  size?: { width: number; height: number },
  before?: (page: Page) => Promise<void>,
) => Promise<Opened> {
  let browser: Browser | undefined;
  let server: Server | undefined;
  let origin = "";
  beforeAll(async () => {
    mkdirSync(shots, { recursive: true });
    ({ server, origin } = await serveDist());
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    server?.close();
  });
  return (setup, size, before) => {
    if (!browser) throw new Error("the browser did not start");
    return openPage(browser, origin, setup, size, before);
  };
}

export interface Dump {
  grid: string;
  buffer: string;
  cursor: [number, number];
  rows: string[];
}

export async function paneDump(page: Page, sessionId: string): Promise<Dump> {
  const text = await page.evaluate((id) => {
    const panes = (window as unknown as { __quorvanePanes: Map<string, { screenDump(): string }> }).__quorvanePanes;
    return panes.get(id)!.screenDump();
  }, sessionId);
  return JSON.parse(text) as Dump;
}

export async function waitAttached(page: Page, sessionId: string, timeout = 20000): Promise<void> {
  await page.waitForFunction(
    (id) => {
      const panes = (
        window as unknown as {
          __quorvanePanes?: Map<
            string,
            { attached: boolean; replaying: boolean; settled: boolean; replayer: { idle: boolean } }
          >;
        }
      ).__quorvanePanes;
      const pane = panes?.get(id);
      return !!pane && pane.attached && !pane.replaying && pane.settled && pane.replayer.idle;
    },
    sessionId,
    { timeout, polling: 50 },
  );
}

export async function calls(page: Page, cmd?: string): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  const all = await page.evaluate(
    () => (window as unknown as { __fake: { calls: { cmd: string; args: Record<string, unknown> }[] } }).__fake.calls,
  );
  return cmd ? all.filter((c) => c.cmd === cmd) : all;
}

/** The screen a fresh terminal shows after the whole history, replayed the page's way. */
export async function referenceDump(segments: { cols: number; rows: number; data: string }[]): Promise<Dump> {
  const first = segments[0];
  const term = new Terminal({
    cols: first.cols,
    rows: first.rows,
    scrollback: 50000,
    allowProposedApi: true,
    reflowCursorLine: true,
  });
  const replayer = new FrameReplayer(term);
  for (const step of replaySteps(segments, { cols: first.cols, rows: first.rows })) {
    if (step.kind === "resize") replayer.applyGrid(step.cols, step.rows);
    else replayer.write(step.data);
  }
  await new Promise<void>((resolve) => replayer.write("", resolve));
  const b = term.buffer.active;
  const rows: string[] = [];
  for (let y = 0; y < term.rows; y++) {
    const line = b.getLine(b.baseY + y);
    rows.push((line?.isWrapped ? "~" : "|") + (line?.translateToString(true) ?? ""));
  }
  while (rows.length && rows[rows.length - 1] === "|") rows.pop();
  const dump = {
    grid: `${term.cols}x${term.rows}`,
    buffer: b.type,
    cursor: [b.cursorX, b.cursorY] as [number, number],
    rows,
  };
  term.dispose();
  return dump;
}

export async function fakeSegments(page: Page, sessionId: string) {
  return page.evaluate(
    (id) =>
      (
        window as unknown as {
          __fake: { streams: Map<string, { segments: { cols: number; rows: number; data: string }[] }> };
        }
      ).__fake.streams
        .get(id)!
        .segments.map(({ cols, rows, data }) => ({ cols, rows, data })),
    sessionId,
  );
}
