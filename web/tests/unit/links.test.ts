import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/headless";
import { findPaths, findUrls, pathAt, resolvePath, urlAt } from "../../src/links/detect";
import { PathExistenceCache } from "../../src/links/existence-cache";
import { cellAt, hitAt, logicalLine, spanCells } from "../../src/links/logical-line";
import { pathWrapJoiner } from "../../src/links/wrap-joiner";

const texts = (spans: { text: string }[]) => spans.map((s) => s.text);

describe("web addresses", () => {
  it.each([
    ["plain", "see https://example.com/a now", ["https://example.com/a"]],
    ["any case", "HTTP://Example.com", ["HTTP://Example.com"]],
    ["trailing full stop", "go to https://example.com/x.", ["https://example.com/x"]],
    ["trailing punctuation run", "(https://example.com/x?!:;,", ["https://example.com/x"]],
    ["closer balanced by an opener kept", "https://en.wiki.org/Foo_(bar)", ["https://en.wiki.org/Foo_(bar)"]],
    ["unbalanced closer dropped", "(see https://example.com/x)", ["https://example.com/x"]],
    ["closer then full stop", "(https://example.com/x).", ["https://example.com/x"]],
    ["brackets and braces", "[https://e.com/a] {https://e.com/b}", ["https://e.com/a", "https://e.com/b"]],
    ["no link inside a word", "xhttps://example.com", []],
    ["not after a dot, slash or dash", ".https://a.com /https://b.com -https://c.com", []],
    [
      "stops at quotes and angle brackets",
      `"https://a.com/x" <https://b.com/y> 'https://c.com'`,
      ["https://a.com/x", "https://b.com/y", "https://c.com"],
    ],
    ["must parse", "https://", []],
  ])("%s", (_n, text, want) => expect(texts(findUrls(text))).toEqual(want));

  it("urlAt answers the address under an index", () => {
    const text = "a https://e.com/x b";
    expect(urlAt(text, 2)?.text).toBe("https://e.com/x");
    expect(urlAt(text, 16)?.text).toBe("https://e.com/x");
    expect(urlAt(text, 17)).toBeNull();
    expect(urlAt(text, 1)).toBeNull();
  });
});

describe("paths", () => {
  it.each([
    ["absolute", "cat /etc/hosts", [["/etc/hosts", 4]]],
    ["absolute with trailing punctuation", "in /usr/lib/x.so.", [["/usr/lib/x.so", 3]]],
    ["absolute trailing slash", "cd /var/log/", [["/var/log", 3]]],
    ["compiler location, line and column", "/home/u/p/src/main.cpp:42:7: error", [["/home/u/p/src/main.cpp", 0]]],
    ["compiler location, line only", "/home/u/p/a.c:3: warning", [["/home/u/p/a.c", 0]]],
    ["relative compiler location", "src/main.cpp:42:7: error: x", [["src/main.cpp", 0]]],
    ["relative with extension", "modified:   web/src/app.ts", [["web/src/app.ts", 12]]],
    ["relative of three parts", "see docs/guide/intro now", [["docs/guide/intro", 4]]],
    ["relative of two parts without extension", "see docs/guide now", []],
    ["dot relative", "./run.sh", [["./run.sh", 0]]],
    ["home relative of two parts", "~/notes", [["~/notes", 0]]],
    ["diff prefixes a/ and b/", "--- a/src/x.c +++ b/src/x.c", []],
    ["a date", "on 2024/01/02 at", []],
    ["a fraction", "1/2 done, 3/4 left", []],
    ["a ratio after a word", "x/y", []],
    ["a colon before the first slash", "C:foo/bar.txt", []],
    ["cut after an opener", "open(src/a.c)", [["src/a.c", 5]]],
    ["cut after =", "--file=src/a.c", [["src/a.c", 7]]],
    ["quoted with spaces", `open "/home/u/My Files/a b.txt" now`, [["/home/u/My Files/a b.txt", 6]]],
    ["single-quoted", `'/tmp/x y'`, [["/tmp/x y", 1]]],
    ["quoted non-path", `"hello world"`, []],
    ["web address is not a path", "https://e.com/a/b/c.html", []],
    ["no double slash path", "//server", []],
    ["UNC", "\\\\server\\share\\x.txt", [["\\\\server\\share\\x.txt", 0]]],
    ["drive path loses its line number", "C:\\src\\a.c:12: error", [["C:\\src\\a.c", 0]]],
    ["not after a word character", "abc/def", []],
    ["a path after a pipe", "ls|/bin/sh", []],
  ])("%s", (_n, text, want) => expect(findPaths(text).map((s) => [s.text, s.start])).toEqual(want));

  it.each([
    ["three slashes and a drive", "file:///C:/Users/x/a.txt", "C:/Users/x/a.txt"],
    ["host and share", "file://server/share/x", "\\\\server\\share\\x"],
    ["two slashes and a drive as host", "file://C:/a/b.txt", "C:/a/b.txt"],
    ["localhost", "file://localhost/etc/hosts", "/etc/hosts"],
    ["three slashes", "file:///home/u/a%20b.txt", "/home/u/a b.txt"],
    ["one slash", "file:/tmp/x", "/tmp/x"],
    ["query and fragment cut", "file:///tmp/x.html?q=1#top", "/tmp/x.html"],
    ["bad escape kept raw", "file:///tmp/100%", "/tmp/100%"],
    ["archive member cut at !", "file:///tmp/a.jar!/x/y", "/tmp/a.jar"],
  ])("file URL: %s", (_n, url, want) => {
    const found = findPaths(`open ${url} now`);
    expect(found.map((s) => [s.text, s.start, s.end])).toEqual([[want, 5, 5 + url.length]]);
  });

  it("a file URL that names nothing still takes its text", () => {
    expect(findPaths("file://localhost/ x")).toEqual([]);
  });

  it("pathAt answers the path under an index", () => {
    expect(pathAt("vi /etc/hosts", 5)?.text).toBe("/etc/hosts");
    expect(pathAt("vi /etc/hosts", 1)).toBeNull();
  });

  it.each([
    ["/srv/p", "/etc/hosts", "/etc/hosts"],
    ["/srv/p/", "src/a.c", "/srv/p/src/a.c"],
    ["/srv/p", "./run.sh", "/srv/p/./run.sh"],
    ["/srv/p", "~/x/y", "~/x/y"],
    ["/srv/p", "~", "~"],
    [undefined, "src/a.c", "src/a.c"],
    ["C:\\work", "src/a.c", "C:\\work\\src\\a.c"],
    ["C:\\work", "\\x/y", "C:\\x\\y"],
    ["/srv/p", "//x/y", "//x/y"],
  ])("resolve in %s: %s", (cwd, path, want) => expect(resolvePath(cwd, path)).toBe(want));
});

describe("existence cache", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const make = (answer: (paths: string[]) => Promise<unknown>) => {
    const calls: string[][] = [];
    const cache = new PathExistenceCache(
      (paths) => {
        calls.push(paths);
        return answer(paths);
      },
      () => Date.now(),
    );
    return { cache, calls };
  };

  it("gathers for 150 ms, asks at most 64 a batch, and answers once known", async () => {
    const { cache, calls } = make(async (paths) => paths.map((p) => !p.endsWith("missing")));
    const changes = vi.fn();
    cache.onChange(changes);
    const many = Array.from({ length: 70 }, (_, i) => `/p/${i}`);
    cache.want(many.slice(0, 10));
    await vi.advanceTimersByTimeAsync(149);
    cache.want(many.slice(10));
    cache.want(["/p/missing", "/p/0"]);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.length)).toEqual([64]);
    expect(cache.known("/p/0")).toBe(true);
    expect(cache.known("/p/69")).toBeUndefined();
    await vi.advanceTimersByTimeAsync(150);
    expect(calls.map((c) => c.length)).toEqual([64, 7]);
    expect(cache.known("/p/missing")).toBe(false);
    expect(changes).toHaveBeenCalledTimes(2);
  });

  it("keeps a present answer 60 s and a missing one 5 s", async () => {
    const { cache, calls } = make(async (paths) => paths.map((p) => p === "/here"));
    cache.want(["/here", "/gone"]);
    await vi.advanceTimersByTimeAsync(150);
    await vi.advanceTimersByTimeAsync(4_999);
    cache.want(["/here", "/gone"]);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(cache.known("/gone")).toBeUndefined();
    cache.want(["/here", "/gone"]);
    await vi.advanceTimersByTimeAsync(150);
    expect(calls[1]).toEqual(["/gone"]);
    await vi.advanceTimersByTimeAsync(55_000);
    expect(cache.known("/here")).toBeUndefined();
  });

  it("counts a failed check as existing, and a disposed cache asks nothing", async () => {
    const { cache, calls } = make(() => Promise.reject("host gone"));
    cache.want(["/a"]);
    await vi.advanceTimersByTimeAsync(150);
    expect(cache.known("/a")).toBe(true);
    cache.dispose();
    cache.want(["/b"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toEqual([["/a"]]);
  });

  it("does not ask again while a batch is in flight", async () => {
    let release: (v: unknown) => void = () => {};
    const { cache, calls } = make(() => new Promise((r) => (release = r)));
    cache.want(["/a"]);
    await vi.advanceTimersByTimeAsync(150);
    cache.want(["/a", "/b"]);
    await vi.advanceTimersByTimeAsync(300);
    expect(calls).toEqual([["/a"]]);
    release([true]);
    await vi.advanceTimersByTimeAsync(150);
    expect(calls).toEqual([["/a"], ["/b"]]);
  });
});

function term(cols: number, rows: number, text: string): Promise<Terminal> {
  const t = new Terminal({ cols, rows, allowProposedApi: true });
  return new Promise((resolve) => t.write(text, () => resolve(t)));
}

describe("logical lines", () => {
  it("joins soft-wrapped rows and maps spans back to cells", async () => {
    const t = await term(10, 5, "ab /usr/lib/python3/x.py end\r\nnext");
    const line = logicalLine(t, 2);
    expect(line.text).toBe("ab /usr/lib/python3/x.py end");
    expect(line.offset).toBe(10);
    expect(line.segments.map((s) => s.row)).toEqual([1, 2, 3]);
    const [path] = findPaths(line.text);
    expect(spanCells(path, line)).toEqual([
      { row: 1, start: 4, end: 11 },
      { row: 2, start: 1, end: 11 },
      { row: 3, start: 1, end: 5 },
    ]);
    expect(hitAt(t, 1, 3)?.path).toBe("/usr/lib/python3/x.py");
    expect(hitAt(t, 0, 1)).toBeNull();
    expect(logicalLine(t, 4).text).toBe("next");
  });

  it("joins an indented continuation only when the joined path exists", async () => {
    const text = "error in /home/u/proj/\r\n    src/main.cpp here\r\n";
    for (const [exists, joined] of [
      [true, true],
      [false, false],
    ] as const) {
      const t = await term(40, 5, text);
      const asked: string[][] = [];
      const cache = new PathExistenceCache(async (paths) => {
        asked.push(paths);
        return paths.map(() => exists);
      });
      const joiner = pathWrapJoiner(
        cache,
        () => "/w",
        () => true,
      );
      expect(logicalLine(t, 2, joiner).segments.length).toBe(1);
      await new Promise((r) => setTimeout(r, 200));
      expect(asked[0]).toContain("/home/u/proj/src/main.cpp");
      const line = logicalLine(t, 2, joiner);
      expect(line.text).toBe(joined ? "error in /home/u/proj/src/main.cpp here" : "    src/main.cpp here");
      if (joined) {
        expect(line.segments[1]).toMatchObject({ row: 2, skip: 4 });
        expect(line.offset).toBe("error in /home/u/proj/".length - 4);
        expect(hitAt(t, 1, 2, joiner)).toBeNull();
        expect(hitAt(t, 1, 6, joiner)?.path).toBe("/home/u/proj/src/main.cpp");
      }
      cache.dispose();
    }
  });

  it("answers nothing while path links are off", async () => {
    const t = await term(40, 5, "at /a/b/\r\n  c.txt\r\n");
    const cache = new PathExistenceCache(async (paths) => paths.map(() => true));
    const joiner = pathWrapJoiner(
      cache,
      () => "/",
      () => false,
    );
    expect(logicalLine(t, 2, joiner).segments.length).toBe(1);
  });

  it.each([
    ["inside", { clientX: 27, clientY: 25 }, { row: 1, column: 2 }],
    ["left of the grid", { clientX: 5, clientY: 25 }, null],
    ["below the grid", { clientX: 25, clientY: 200 }, null],
  ])("cell under a pointer: %s", (_n, pointer, want) => {
    const screen = {
      offsetWidth: 80,
      offsetHeight: 60,
      getBoundingClientRect: () => ({ left: 10, top: 10, width: 80, height: 60 }),
    };
    expect(cellAt(pointer, screen, { cols: 10, rows: 5 })).toEqual(want);
  });
});
