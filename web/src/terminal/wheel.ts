// Trackpad scrolling: a trackpad's small pixel deltas scroll the scrollback
// smoothly by fractional lines; whole mouse-wheel notches are left to the
// terminal's own handling.

export const PAGE_WISE = 4294967295;
export const PX_PER_LINE = 100 / 3;

export interface WheelLike {
  deltaMode: number; // 0 pixel, 1 line, 2 page
  deltaY: number;
  /** The legacy notch delta: WebKitGTK gives a multiple of 120 for each mouse-wheel notch. */
  wheelDeltaY?: number;
}

function wholeMultiple(value: number, step: number): boolean {
  if (!(step > 0)) return false;
  const ratio = Math.abs(value) / step;
  return ratio >= 0.999 && Math.abs(ratio - Math.round(ratio)) <= 0.001;
}

export class TrackpadDetector {
  private last_ = -Infinity;

  isTrackpad(event: WheelLike, now: number, linesPerStep: number, dpr: number): boolean {
    const judged = this.judge(event, now, linesPerStep, dpr);
    if (judged) this.last_ = now;
    return judged;
  }

  private judge(event: WheelLike, now: number, linesPerStep: number, dpr: number): boolean {
    const pixelOrPage = event.deltaMode === 0 || event.deltaMode === 2;
    if (pixelOrPage && event.deltaY !== 0 && now - this.last_ <= 100) return true;
    if (event.deltaY === 0) return false;
    // A mouse-wheel notch in WebKitGTK: pixel mode, 86 px a notch, but a whole multiple of 120 here.
    if (event.wheelDeltaY !== undefined && event.wheelDeltaY !== 0 && event.wheelDeltaY % 120 === 0) return false;
    if (event.deltaMode === 2) return !(Number.isInteger(Math.abs(event.deltaY)) && Math.abs(event.deltaY) >= 1);
    if (event.deltaMode !== 0) return false;
    if (linesPerStep === 0 || linesPerStep === PAGE_WISE) return true;
    const step = (linesPerStep * 100) / 3;
    return !(wholeMultiple(event.deltaY, step) || wholeMultiple(event.deltaY, step / dpr));
  }
}

/** A fractional scroll position over the scrollback, resynchronised when the view moved by other means. */
export class ScrollAccumulator {
  position = 0;
  landed: number | null = null;

  /** Answers how many lines to scroll the view by (0 for none). */
  advance(lines: number, viewportY: number, baseY: number): number {
    if (this.landed !== viewportY) this.position = viewportY;
    this.position = Math.min(Math.max(this.position + lines, 0), baseY);
    this.landed = Math.round(this.position);
    return this.landed - viewportY;
  }
}

export function wheelLines(event: WheelLike, linesPerStep: number, rows: number): number {
  if (linesPerStep === PAGE_WISE || event.deltaMode === 2) return event.deltaY * rows;
  return event.deltaY / PX_PER_LINE;
}

/** The jump-to-end button is offered when the view is more than a screen above the end. */
export function jumpOffered(viewportY: number, baseY: number, rows: number): boolean {
  return rows > 0 && baseY - viewportY > rows;
}
