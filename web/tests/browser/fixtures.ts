// Session histories the browser tests replay: what a shell, a full-screen
// editor and a flood look like as terminal output.

export const PROMPT = "\x1b]0;dev@box: ~/src\x07\x1b[01;32mdev@box\x1b[00m:\x1b[01;34m~/src\x1b[00m$ ";

/** A shell session: a few commands with coloured output. */
export function shellHistory(): string {
  let out = PROMPT;
  for (let i = 1; i <= 12; i++) {
    out += `echo line ${i}\r\nline ${i} \x1b[33mé€😀\x1b[0m\r\n${PROMPT}`;
  }
  return out + "ls\r\n\x1b[01;34mbin\x1b[0m  \x1b[01;34mdocs\x1b[0m  README.md\r\n" + PROMPT;
}

/** A full-screen editor with the mouse on: alternate screen, mouse tracking, a hidden then shown cursor. */
export function editorHistory(cols: number, rows: number): string {
  let out = PROMPT + "vim notes.txt\r\n";
  out += "\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\x1b[H\x1b[2J\x1b[?1000h\x1b[?1006h\x1b[?2004h\x1b[?25l";
  for (let y = 1; y < rows; y++) out += `\x1b[${y};1H${y === 1 ? "hello from the editor" : "\x1b[94m~\x1b[0m"}`;
  out += `\x1b[${rows};1H"notes.txt" 1L, 22B${" ".repeat(Math.max(0, cols - 40))}1,1           All`;
  out += "\x1b[1;1H\x1b[?25h";
  return out;
}

export function state(
  sessions: { id: string; projectId: string; title?: string }[],
  currentProjectId: string,
  extra: Record<string, unknown> = {},
) {
  const projects = [...new Set(sessions.map((s) => s.projectId))].map((id) => ({ id, name: id }));
  return { projects, sessions, currentProjectId, terminalTheme: {}, ...extra };
}
