// Which half of a split takes the typing: the first two keys typed into a
// split pane after a pause make it glow; keys right after clicking into it
// do not (the click already showed where the typing goes).

export interface InputRun {
  last: number;
  count: number;
}

export const GLOW_PAUSE_MS = 5000;
export const GLOW_MS = 900;
const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "AltGraph", "OS"]);

export const countsAsInput = (key: string) => !MODIFIERS.has(key);

export function keyRun(run: InputRun | undefined, now: number): InputRun {
  if (!run || now - run.last >= GLOW_PAUSE_MS) return { last: now, count: 1 };
  return { last: now, count: run.count + 1 };
}

export const pressRun = (now: number): InputRun => ({ last: now, count: 2 });

export const glows = (run: InputRun, activeSplitPane: boolean) => activeSplitPane && run.count <= 2;

/** Restarts the glow on one surface and ends every other. */
export function showGlow(el: HTMLElement, doc: Document = document): void {
  doc.querySelectorAll(".is-input-glow").forEach((other) => other.classList.remove("is-input-glow"));
  void el.offsetWidth; // a layout between, so the animation starts again
  el.classList.add("is-input-glow");
  const timer = (el as HTMLElement & { glowTimer?: ReturnType<typeof setTimeout> }).glowTimer;
  clearTimeout(timer);
  (el as HTMLElement & { glowTimer?: ReturnType<typeof setTimeout> }).glowTimer = setTimeout(
    () => el.classList.remove("is-input-glow"),
    GLOW_MS,
  );
}
