// The page-wide record of layout transitions and animations still running:
// a pane announces no size while the layout is moving.

type Ender = () => void;

export class LayoutMotionTracker {
  private readonly holds_ = new Map<number, ReturnType<typeof setTimeout> | undefined>();
  private readonly pulses_ = new Map<unknown, { hold: number; ender: Ender }>();
  private listeners_: (() => void)[] = [];
  private next_ = 1;

  get moving(): boolean {
    return this.holds_.size > 0;
  }

  hold(ms = 1500): Ender {
    const id = this.next_++;
    const timer = Number.isFinite(ms) ? setTimeout(() => this.end(id), ms) : undefined;
    this.holds_.set(id, timer);
    return () => this.end(id);
  }

  pulse(key: unknown, ms = 140): void {
    const existing = this.pulses_.get(key);
    if (existing && this.holds_.has(existing.hold)) {
      clearTimeout(this.holds_.get(existing.hold));
      this.holds_.set(
        existing.hold,
        setTimeout(() => this.end(existing.hold), ms),
      );
      return;
    }
    const id = this.next_++;
    this.holds_.set(
      id,
      setTimeout(() => this.end(id), ms),
    );
    this.pulses_.set(key, { hold: id, ender: () => this.end(id) });
  }

  onSettled(listener: () => void): () => void {
    this.listeners_.push(listener);
    return () => {
      this.listeners_ = this.listeners_.filter((l) => l !== listener);
    };
  }

  endAll(): void {
    for (const id of [...this.holds_.keys()]) this.end(id);
  }

  private end(id: number): void {
    if (!this.holds_.has(id)) return;
    clearTimeout(this.holds_.get(id));
    this.holds_.delete(id);
    for (const [key, pulse] of this.pulses_) if (pulse.hold === id) this.pulses_.delete(key);
    if (this.holds_.size === 0) for (const listener of [...this.listeners_]) listener();
  }
}

const LAYOUT_PROPERTIES = new Set([
  "width",
  "height",
  "min-width",
  "min-height",
  "max-width",
  "max-height",
  "block-size",
  "inline-size",
  "min-block-size",
  "min-inline-size",
  "max-block-size",
  "max-inline-size",
  "flex",
  "flex-basis",
  "flex-grow",
  "flex-shrink",
  "inset",
  "top",
  "right",
  "bottom",
  "left",
  "gap",
  "row-gap",
  "column-gap",
  "grid-template-rows",
  "grid-template-columns",
  "grid-template-areas",
  "font-size",
  "line-height",
  "zoom",
]);

export function isLayoutProperty(property: string): boolean {
  const p = property.startsWith("-webkit-") ? property.slice(8) : property;
  return (
    LAYOUT_PROPERTIES.has(p) ||
    p.startsWith("padding") ||
    p.startsWith("margin") ||
    (p.startsWith("border") && p.endsWith("width"))
  );
}

function inFlow(el: EventTarget | null): el is Element {
  if (!(el instanceof Element)) return false;
  const position = getComputedStyle(el).position;
  return position === "static" || position === "relative" || position === "sticky";
}

/** Installs the document-wide watcher; answers its uninstaller. */
export function watchLayoutMotion(tracker: LayoutMotionTracker): () => void {
  const transitions = new Map<string, Ender>();
  const elementIds = new WeakMap<Element, number>();
  let nextElement = 1;
  const keyOf = (e: TransitionEvent) => {
    const el = e.target as Element;
    if (!elementIds.has(el)) elementIds.set(el, nextElement++);
    return `${elementIds.get(el)}|${e.propertyName}|${e.pseudoElement}`;
  };
  const animations = new Map<string, Ender>();
  const onTransitionRun = (e: TransitionEvent) => {
    if (!isLayoutProperty(e.propertyName) || !inFlow(e.target)) return;
    const key = keyOf(e);
    transitions.get(key)?.();
    transitions.set(key, tracker.hold());
  };
  const onTransitionEnd = (e: TransitionEvent) => {
    if (!(e.target instanceof Element)) return;
    const key = keyOf(e);
    transitions.get(key)?.();
    transitions.delete(key);
  };
  const onAnimationStart = (e: AnimationEvent) => {
    if (e.pseudoElement || !inFlow(e.target)) return;
    const el = e.target as Element;
    const infinite = (el as HTMLElement)
      .getAnimations?.()
      .some(
        (a) => (a as CSSAnimation).animationName === e.animationName && a.effect?.getTiming().iterations === Infinity,
      );
    if (infinite) return;
    animations.get(e.animationName)?.();
    animations.set(e.animationName, tracker.hold());
  };
  const onAnimationEnd = (e: AnimationEvent) => {
    animations.get(e.animationName)?.();
    animations.delete(e.animationName);
  };
  const onResize = () => tracker.pulse("window", 140);
  document.addEventListener("transitionrun", onTransitionRun, true);
  document.addEventListener("transitionend", onTransitionEnd, true);
  document.addEventListener("transitioncancel", onTransitionEnd, true);
  document.addEventListener("animationstart", onAnimationStart, true);
  document.addEventListener("animationend", onAnimationEnd, true);
  document.addEventListener("animationcancel", onAnimationEnd, true);
  window.addEventListener("resize", onResize);
  return () => {
    document.removeEventListener("transitionrun", onTransitionRun, true);
    document.removeEventListener("transitionend", onTransitionEnd, true);
    document.removeEventListener("transitioncancel", onTransitionEnd, true);
    document.removeEventListener("animationstart", onAnimationStart, true);
    document.removeEventListener("animationend", onAnimationEnd, true);
    document.removeEventListener("animationcancel", onAnimationEnd, true);
    window.removeEventListener("resize", onResize);
    tracker.endAll();
  };
}

export const layoutMotion = new LayoutMotionTracker();
