// The small menu a click on a link or path opens: open it, open a new
// terminal there, copy it. Built from text nodes only: the path comes from
// terminal output and is never read as markup.

import { menuPosition, type Anchor } from "./menu-position";

export type LinkKind = "link" | "path";

export interface MenuActions {
  /** Opens the address or shows the path in the file manager; answers an error text or null. */
  openDirect(kind: LinkKind, path: string): Promise<string | null>;
  openTerminal(path: string): Promise<void>;
  copy(text: string): Promise<void>;
}

export interface MenuRequest {
  kind: LinkKind;
  path: string;
  anchor: Anchor;
  release: () => void;
  error: string | null;
}

export const REVEAL_LABEL = "Show in File Manager";
const SECOND_CLICK_MS = 1000;
const FADE_IN = "cubic-bezier(0.2, 0.8, 0.2, 1)";
const FADE_OUT = "cubic-bezier(0.4, 0, 1, 1)";

export function motionAllowed(): boolean {
  if (document.body.classList.contains("economy-motion")) return false;
  return !(typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches);
}

/** Fades an element out and removes it; at the latest after 220 ms. */
export function fadeAway(el: HTMLElement): void {
  el.style.pointerEvents = "none";
  if (!motionAllowed() || typeof el.animate !== "function") {
    el.remove();
    return;
  }
  const fade = el.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 120, easing: FADE_OUT, fill: "forwards" });
  const done = () => el.remove();
  fade.onfinish = done;
  fade.oncancel = done;
  setTimeout(done, 220);
}

export function fadeIn(el: HTMLElement): void {
  if (!motionAllowed() || typeof el.animate !== "function") return;
  el.style.pointerEvents = "none";
  const fade = el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 160, easing: FADE_IN });
  const done = () => (el.style.pointerEvents = "");
  fade.onfinish = done;
  fade.oncancel = done;
  setTimeout(done, 220);
}

interface Open {
  kind: LinkKind;
  path: string;
  anchor: Anchor;
  release: () => void;
  error: string | null;
  opening: boolean;
  el: HTMLElement;
}

export class PathMenu {
  private open_: Open | null = null;
  private follow_ = { dx: 0, dy: 0 };
  /** When a press outside last closed the menu: the click that follows it is the "second click". */
  private closedByPress_ = -Infinity;
  private readonly onPointerDown_ = (e: PointerEvent) => {
    if (e.target instanceof Element && e.target.closest(".path-actions-menu")) return;
    this.closedByPress_ = performance.now();
    this.dismiss();
  };
  private readonly onKey_ = (e: KeyboardEvent) => {
    if (e.key === "Escape" && this.open_) {
      // The Escape closes the menu; it is not typed into the program.
      e.preventDefault();
      e.stopPropagation();
      this.dismiss();
    }
  };

  constructor(private readonly actions: MenuActions) {}

  get isOpen(): boolean {
    return this.open_ !== null;
  }
  get kind(): LinkKind | null {
    return this.open_?.kind ?? null;
  }

  activate(request: MenuRequest): void {
    if (this.open_ || performance.now() - this.closedByPress_ < SECOND_CLICK_MS) {
      // A second click closes the menu (its press already did).
      this.closedByPress_ = -Infinity;
      request.release();
      this.dismiss();
      return;
    }
    this.follow_ = { dx: 0, dy: 0 };
    const el = document.createElement("div");
    this.open_ = { ...request, opening: false, el };
    document.body.appendChild(el);
    this.render();
    fadeIn(el);
    document.addEventListener("pointerdown", this.onPointerDown_, true);
    document.addEventListener("keydown", this.onKey_, true);
    (el.querySelector(".path-actions-item") as HTMLElement | null)?.focus({ preventScroll: true });
  }

  /** Moves the open menu with its text. */
  follow(dx: number, dy: number): void {
    this.follow_ = { dx: this.follow_.dx + dx, dy: this.follow_.dy + dy };
    if (this.open_) this.place(this.open_);
  }

  dismiss(): void {
    const open = this.open_;
    if (!open) return;
    this.open_ = null;
    document.removeEventListener("pointerdown", this.onPointerDown_, true);
    document.removeEventListener("keydown", this.onKey_, true);
    open.release();
    // The closed menu leaves an inert copy that fades out.
    open.el.setAttribute("inert", "");
    open.el.removeAttribute("role");
    fadeAway(open.el);
  }

  private place(open: Open): void {
    const { left, top } = menuPosition(open.anchor, { width: window.innerWidth, height: window.innerHeight });
    open.el.style.left = `${left}px`;
    open.el.style.top = `${top}px`;
    open.el.style.transform = `translate(${this.follow_.dx}px, ${this.follow_.dy}px)`;
  }

  private render(): void {
    const open = this.open_;
    if (!open) return;
    const el = open.el;
    el.className = "path-actions-menu";
    el.setAttribute("role", "menu");
    el.setAttribute("aria-label", open.kind === "link" ? "Link actions" : "Path actions");
    el.replaceChildren();
    const path = document.createElement("div");
    path.className = "path-actions-path";
    path.textContent = open.path;
    path.title = open.path;
    el.appendChild(path);
    if (open.error) {
      const error = document.createElement("div");
      error.className = "path-actions-error";
      error.setAttribute("role", "alert");
      error.textContent = open.error;
      el.appendChild(error);
    }
    const item = (label: string, run: () => void, disabled: boolean) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "path-actions-item";
      b.setAttribute("role", "menuitem");
      b.textContent = label;
      b.disabled = disabled;
      b.addEventListener("click", run);
      el.appendChild(b);
    };
    item(open.kind === "link" ? "Open link" : REVEAL_LABEL, () => void this.runOpen(open), open.opening);
    if (open.kind === "path") item("Open new terminal", () => void this.runTerminal(open), open.opening);
    item(open.kind === "link" ? "Copy link" : "Copy path", () => void this.runCopy(open), false);
    this.place(open);
  }

  private async busy(open: Open, run: () => Promise<string | null>): Promise<void> {
    open.opening = true;
    open.error = null;
    this.render();
    const error = await run();
    if (this.open_ !== open) return;
    open.opening = false;
    if (error === null) {
      this.dismiss();
      return;
    }
    open.error = error;
    this.render();
  }

  private runOpen(open: Open): Promise<void> {
    return this.busy(open, () => this.actions.openDirect(open.kind, open.path));
  }

  private runTerminal(open: Open): Promise<void> {
    return this.busy(open, () =>
      this.actions.openTerminal(open.path).then(
        () => null,
        (error) => `Could not open a terminal: ${errorText(error)}`,
      ),
    );
  }

  private async runCopy(open: Open): Promise<void> {
    // A copy that fails changes nothing the user could act on.
    await this.actions.copy(open.path).catch(() => undefined);
    if (this.open_ === open) this.dismiss();
  }
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}
