// Files dropped on a terminal become a paste of their paths, each quoted for
// a shell code point by code point, so any name arrives intact.

const PLAIN = /^[A-Za-z0-9_\-.,:/@%+=]$/;

/**
 * A backslash before every other code point, except control characters: a
 * backslash before a line feed is a line continuation to a shell, which would
 * drop it from the name, so those travel as $'\xNN' (bash and zsh read it
 * inside a word).
 */
export function quotePath(path: string): string {
  let out = "";
  for (const ch of path) {
    const code = ch.codePointAt(0)!;
    if (PLAIN.test(ch)) out += ch;
    else if (code < 0x20 || code === 0x7f) out += `$'\\x${code.toString(16).padStart(2, "0")}'`;
    else out += "\\" + ch;
  }
  return out;
}

/** The text written to the terminal: the quoted paths, one space between and after; empty when none. */
export function dropText(paths: readonly string[]): string {
  const kept = paths.filter((p) => typeof p === "string" && p.length > 0);
  return kept.length === 0 ? "" : kept.map(quotePath).join(" ") + " ";
}
