/** UTF-8 byte length of a JavaScript string; a lone surrogate counts as U+FFFD (3 bytes). */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

/**
 * The rest of `text` past its first `bytes` UTF-8 bytes, and how many bytes
 * were cut: a character that `bytes` ends inside is cut whole, since its
 * tail alone is no character.
 */
export function skipUtf8(text: string, bytes: number): { rest: string; cut: number } {
  let cut = 0;
  let i = 0;
  while (i < text.length && cut < bytes) {
    const c = text.charCodeAt(i);
    let width = 1;
    let units = 1;
    if (c >= 0x80) width = c < 0x800 ? 2 : 3;
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        width = 4;
        units = 2;
      }
    }
    cut += width;
    i += units;
  }
  return { rest: text.slice(i), cut };
}
