// Programs that break a long path themselves (a compiler's indented notes, a
// listing cut to the window) print it over rows the terminal does not mark as
// wrapped. A row continues the one above when some path joined across the
// break exists on the host.

import { findPaths, resolvePath } from "./detect";
import type { PathExistenceCache } from "./existence-cache";
import type { WrapJoiner } from "./logical-line";

const MAX_INDENT = 8;
const MAX_EXTRA_LINES = 6;
const LEADING_RUN = /^( *)([^\s"'`<>|]+)/;
const TRAILING_RUN = /[^\s"'`<>|([{=,;]+$/;

/** Indentation, first run, and whether the row is that run alone. */
function leading(text: string | undefined): { indent: number; run: string; alone: boolean } | null {
  if (text === undefined) return null;
  const m = LEADING_RUN.exec(text.replace(/\s+$/, ""));
  if (!m || m[1].length > MAX_INDENT) return null;
  return { indent: m[1].length, run: m[2], alone: m[0].length === text.replace(/\s+$/, "").length };
}

function continuations(
  m: number,
  lineText: (i: number) => string | undefined,
): { indent: number; list: string[] } | null {
  const first = leading(lineText(m));
  if (!first) return null;
  const list = [first.run];
  let last = first;
  for (let i = 1; i <= MAX_EXTRA_LINES && last.alone; i++) {
    const next = leading(lineText(m + i));
    if (!next) break;
    list.push(list[list.length - 1] + next.run);
    last = next;
  }
  return { indent: first.indent, list };
}

function fronts(above: number, lineText: (i: number) => string | undefined): string[] {
  const text = (lineText(above) ?? "").replace(/\s+$/, "");
  const m = TRAILING_RUN.exec(text);
  if (!m || !/[\\/]/.test(m[0])) return [];
  const list = [m[0]];
  let lastAlone = leading(text)?.alone ?? false;
  for (let i = 1; i <= MAX_EXTRA_LINES && lastAlone && above - i >= 0; i++) {
    const upper = (lineText(above - i) ?? "").replace(/\s+$/, "");
    const run = TRAILING_RUN.exec(upper);
    if (!run) break;
    list.push(run[0] + list[list.length - 1]);
    lastAlone = leading(upper)?.alone ?? false;
  }
  return list;
}

/** The joiner a pane installs; it answers nothing while path links are off. */
export function pathWrapJoiner(
  cache: PathExistenceCache,
  cwd: () => string | undefined,
  enabled: () => boolean,
): WrapJoiner {
  return (m, lineText) => {
    if (!enabled() || m <= 0) return null;
    const tails = continuations(m, lineText);
    if (!tails) return null;
    const heads = fronts(m - 1, lineText);
    if (heads.length === 0) return null;
    const collected: string[] = [];
    for (const head of heads) {
      for (const tail of tails.list) {
        const path = findPaths(head + tail).find((p) => p.start === 0 && p.end > head.length);
        if (path) collected.push(resolvePath(cwd(), path.text));
      }
    }
    if (collected.length === 0) return null;
    cache.want(collected);
    return collected.some((p) => cache.known(p) === true) ? tails.indent : null;
  };
}
