// Waiting until the terminal's renderer knows whether it is in view.

/**
 * Resolves once the browser has laid `el` out and reported whether it is in
 * view; at once in a hidden document, and `boundMs` after the task that asks
 * when no report comes all the same (a window nobody sees may draw no frame).
 * The terminal's renderer learns this from an observer of its own: until then
 * it draws every reset and resize at once, even out of view, and a replay
 * begun in the task that mounted the pane spent most of a long task drawing
 * frames nobody saw. The observers are not told in the order they were made,
 * so this resolves a task after its own report. The bound starts once the
 * asking task is over, so that a long mount does not run it out.
 */
export function reportedInView(el: Element, boundMs: number): Promise<void> {
  if (typeof IntersectionObserver === "undefined" || document.hidden) return Promise.resolve();
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const after = (ms: number) => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        observer.disconnect();
        resolve();
      }, ms);
    };
    const observer = new IntersectionObserver(() => {
      observer.disconnect();
      after(0);
    });
    observer.observe(el);
    timer = setTimeout(() => after(boundMs), 0);
  });
}
