// Where the path menu goes: next to the marked text, below it when it fits,
// else above, always inside the window.

export const MENU_WIDTH = 208;
export const MENU_HEIGHT = 134;
const GAP = 6;
const MARGIN = 10;

export interface Anchor {
  x: number;
  top: number;
  bottom: number;
}

export function menuPosition(anchor: Anchor, win: { width: number; height: number }): { left: number; top: number } {
  const left = Math.min(Math.max(MARGIN, anchor.x - MENU_WIDTH / 2), Math.max(MARGIN, win.width - MENU_WIDTH - MARGIN));
  const below = anchor.bottom + GAP;
  if (below + MENU_HEIGHT <= win.height - MARGIN) return { left, top: below };
  const above = anchor.top - GAP - MENU_HEIGHT;
  if (above >= MARGIN) return { left, top: above };
  return { left, top: Math.max(MARGIN, win.height - MENU_HEIGHT - MARGIN) };
}
