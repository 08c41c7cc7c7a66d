// Web addresses and file paths in a line of terminal text: where they are,
// what they point at, and how a relative one resolves against the session's
// working folder. Pure text functions; the terminal side is in logical-line.ts.

/** A found address or path: `text` is what it points at, `start`/`end` index the searched text (end exclusive). */
export interface TextSpan {
  text: string;
  start: number;
  end: number;
}

const WORD = /[\p{L}\p{N}_]/u;
const isWord = (c: string | undefined) => c !== undefined && WORD.test(c);

// A run stops at white space, quotes, angle brackets and "|".
const RUN_STOP = `\\s"'\`<>|`;

const URL_RE = /https?:\/\/[^\s<>"'`]+/giu;
const URL_SKIP_BEFORE = new Set([".", "/", "-"]);
const URL_PUNCT = new Set([".", ",", "!", "?", ";", ":"]);
const OPENER: Record<string, string> = { ")": "(", "]": "[", "}": "{" };

const count = (text: string, c: string) => text.split(c).length - 1;

/** Drops trailing punctuation and unbalanced closers, in turn until neither is left. */
function trimUrl(url: string): string {
  for (;;) {
    let s = url;
    while (s.length > 0 && URL_PUNCT.has(s[s.length - 1])) s = s.slice(0, -1);
    const last = s[s.length - 1];
    const opener = OPENER[last];
    if (opener !== undefined) {
      const before = s.slice(0, -1);
      if (count(before, opener) <= count(before, last)) s = before;
    }
    if (s === url) return s;
    url = s;
  }
}

function isHttpUrl(text: string): boolean {
  try {
    const u = new URL(text);
    return u.protocol === "http:" || u.protocol === "https:";
  } catch {
    return false;
  }
}

export function findUrls(text: string): TextSpan[] {
  const out: TextSpan[] = [];
  for (const m of text.matchAll(URL_RE)) {
    const start = m.index;
    const before = text[start - 1];
    if (isWord(before) || URL_SKIP_BEFORE.has(before)) continue;
    const url = trimUrl(m[0]);
    if (isHttpUrl(url)) out.push({ text: url, start, end: start + url.length });
  }
  return out;
}

const TRAILING_PUNCT = /[.,;:!?)\]}]+$/;
const LINE_COLUMN = /:\d+(?::\d+)?$/;
const DRIVE = /^[A-Za-z]:/;

/**
 * The absolute path a text names, or null. A compiler location's final
 * ":line" or ":line:column" is cut, so "src/main.cpp:42:7:" names the file.
 */
export function normaliseAbsolute(text: string): string | null {
  let s = text.replace(TRAILING_PUNCT, "");
  if (s.startsWith("/") && !s.startsWith("//")) s = s.replace(LINE_COLUMN, "").replace(TRAILING_PUNCT, "");
  s = s.replace(/[\\/]+$/, "");
  if (s.startsWith("\\\\")) {
    return s[2] === "?" || s[2] === "." || s.indexOf("\\", 2) > 2 ? s : null;
  }
  if (DRIVE.test(s) && (s[2] === "\\" || s[2] === "/")) {
    const colon = s.indexOf(":", 2);
    const cut = colon < 0 ? s : s.slice(0, colon);
    return cut.length > 3 ? cut : null;
  }
  if (s.startsWith("/") && !s.startsWith("//")) return s;
  return null;
}

/** The relative path a text names, or null (dates, fractions and diff prefixes are not paths). */
export function acceptRelative(text: string): string | null {
  let s = text.replace(TRAILING_PUNCT, "");
  s = s.replace(LINE_COLUMN, "").replace(TRAILING_PUNCT, "");
  const parts = s.split(/[\\/]+/).filter((p) => p !== "");
  if (parts.length < 2) return null;
  const slash = s.search(/[\\/]/);
  if (s.slice(0, slash).includes(":")) return null;
  if (s.startsWith("~/") || s.startsWith("~\\")) return s;
  if (parts[0] === "a" || parts[0] === "b") return null;
  if (parts.some((p) => /^\d+$/.test(p))) return null;
  if (parts.some((p) => /\.[\p{L}\p{N}]{1,8}$/u.test(p))) return s;
  return parts.length >= 3 ? s : null;
}

const FILE_URL_RE = new RegExp(`file:\\/{1,3}[^${RUN_STOP}]*`, "giu");

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The path a file: URL names, or null. */
export function filePathOf(url: string): string | null {
  let rest = url.slice(5).split(/[?#]/)[0];
  rest = safeDecode(rest);
  rest = rest.split("!")[0];
  const m = /^\/\/([^/]*)(.*)$/.exec(rest);
  if (m && !rest.startsWith("///") && m[1] !== "" && m[1].toLowerCase() !== "localhost") {
    const [, host, tail] = m;
    if (/^[A-Za-z]:$/.test(host)) return normaliseAbsolute(host + tail);
    return normaliseAbsolute("\\\\" + host + tail.replace(/\//g, "\\"));
  }
  const afterHost = m && !rest.startsWith("///") ? m[2] : rest;
  const bare = afterHost.replace(/^\/+/, "");
  return normaliseAbsolute(DRIVE.test(bare) ? bare : "/" + bare);
}

const QUOTED_RE = /"([^"]*)"|'([^']*)'/g;
const ABSOLUTE_RE = new RegExp(
  `\\\\\\\\[^${RUN_STOP}]+|[A-Za-z]:[\\\\/][^${RUN_STOP}]+|\\/(?![\\/\\\\])[^${RUN_STOP}]*`,
  "gu",
);
const ABSOLUTE_SKIP_BEFORE = new Set(["\\", "/", ".", "~", "<", ">", "|", "&", ";", ":", "#", "-"]);
const RELATIVE_RE = new RegExp(`(?<![\\p{L}\\p{N}_~.$:/\\\\-])[.\\p{L}\\p{N}_~][^${RUN_STOP}]*`, "gu");
const RELATIVE_START = /^[.\p{L}\p{N}_~]/u;

class Taken {
  private readonly ranges_: [number, number][] = [];
  add(start: number, end: number): void {
    this.ranges_.push([start, end]);
  }
  overlaps(start: number, end: number): boolean {
    return this.ranges_.some(([s, e]) => start < e && s < end);
  }
}

export function findPaths(text: string): TextSpan[] {
  const out: TextSpan[] = [];
  const taken = new Taken();
  for (const m of text.matchAll(FILE_URL_RE)) {
    const start = m.index;
    const end = start + m[0].length;
    taken.add(start, end);
    const path = filePathOf(m[0]);
    if (path !== null) out.push({ text: path, start, end });
  }
  for (const u of findUrls(text)) taken.add(u.start, u.end);
  for (const m of text.matchAll(QUOTED_RE)) {
    const content = m[1] ?? m[2];
    const start = m.index + 1;
    if (taken.overlaps(start, start + content.length)) continue;
    const path = normaliseAbsolute(content);
    if (path === null || !content.startsWith(path)) continue;
    taken.add(start, start + content.length);
    out.push({ text: path, start, end: start + path.length });
  }
  for (const m of text.matchAll(ABSOLUTE_RE)) {
    const start = m.index;
    const before = text[start - 1];
    if (isWord(before) || ABSOLUTE_SKIP_BEFORE.has(before)) continue;
    if (taken.overlaps(start, start + m[0].length)) continue;
    const path = normaliseAbsolute(m[0]);
    if (path === null) continue;
    taken.add(start, start + path.length);
    out.push({ text: path, start, end: start + path.length });
  }
  for (const m of text.matchAll(RELATIVE_RE)) {
    let run = m[0];
    let start = m.index;
    const slash = run.search(/[\\/]/);
    if (slash < 0) continue;
    const cut = Math.max(...["(", "[", "{", "=", ",", ";"].map((c) => run.lastIndexOf(c, slash)));
    if (cut >= 0) {
      run = run.slice(cut + 1);
      start += cut + 1;
    }
    if (!RELATIVE_START.test(run) || taken.overlaps(start, start + run.length)) continue;
    const path = acceptRelative(run);
    if (path === null) continue;
    taken.add(start, start + path.length);
    out.push({ text: path, start, end: start + path.length });
  }
  return out.sort((a, b) => a.start - b.start);
}

const spanAt = (spans: TextSpan[], index: number) => spans.find((s) => s.start <= index && index < s.end) ?? null;
export const urlAt = (text: string, index: number) => spanAt(findUrls(text), index);
export const pathAt = (text: string, index: number) => spanAt(findPaths(text), index);

/** Where a found path lies on the host: relative paths join the working folder. */
export function resolvePath(cwd: string | undefined, path: string): string {
  const absolute = normaliseAbsolute(path);
  if (absolute !== null) return absolute;
  if (path === "~" || path.startsWith("~/") || path.startsWith("~\\") || !cwd) return path;
  const sep = cwd.includes("\\") ? "\\" : "/";
  const body = (p: string) => p.replace(/^[\\/]+/, "").replace(/\//g, sep);
  if (path.startsWith("\\") || path.startsWith("/")) {
    const drive = DRIVE.exec(cwd);
    return drive ? drive[0] + sep + body(path) : path;
  }
  return cwd.replace(/[\\/]+$/, "") + sep + body(path);
}
