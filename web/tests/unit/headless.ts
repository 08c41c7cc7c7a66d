import { Terminal } from "@xterm/headless";

export function headless(cols = 20, rows = 5, scrollback = 100): Terminal {
  return new Terminal({
    cols,
    rows,
    scrollback,
    allowProposedApi: true,
    reflowCursorLine: true,
    vtExtensions: { kittyKeyboard: true },
  });
}

export const written = (term: Terminal, data: string) => new Promise<void>((resolve) => term.write(data, resolve));

export function screen(term: Terminal): string[] {
  const b = term.buffer.active;
  const out: string[] = [];
  for (let y = 0; y < term.rows; y++) out.push(b.getLine(b.baseY + y)?.translateToString(true) ?? "");
  return out;
}
