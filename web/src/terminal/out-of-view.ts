// Waiting until the terminal's renderer knows whether it is in view.

/**
 * Resolves once the browser has laid `el` out and reported whether it is in
 * view, or after `boundMs` when no frame comes (a window nobody sees draws
 * none). The terminal's renderer learns this from an observer of its own,
 * made when it opened and so told before this one: until then it draws every
 * reset and resize at once, even out of view, and a replay begun in the task
 * that mounted the pane spent most of a long task drawing frames nobody saw.
 */
export function reportedInView(el: Element, boundMs: number): Promise<void> {
  if (typeof IntersectionObserver === "undefined") return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    };
    const observer = new IntersectionObserver(done);
    const timer = setTimeout(done, boundMs);
    observer.observe(el);
  });
}
