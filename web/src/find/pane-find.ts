// A terminal pane's find bar: searches the terminal's text, highlights and
// counts the matches, and keeps the highlights current while the user scrolls
// and output arrives.

import type { Terminal } from "@xterm/xterm";
import { SearchAddon } from "@xterm/addon-search";
import type { TerminalScheme } from "../terminal/theme";
import {
  CLOSED,
  closed,
  countLabel,
  openWith,
  raisesContrast,
  searchDecorations,
  withQuery,
  withResults,
  type FindState,
} from "./find-state";
import { SearchRefresher } from "./search-refresher";
import "./find.css";

export interface FindHost {
  scheme(): TerminalScheme;
  /** The bar started or stopped showing matches: the pane raises or restores the contrast. */
  contrastChanged(): void;
}

/** The addon keeps a copy of the lines it searched; new output must be seen. */
function dropLineCache(addon: SearchAddon): void {
  const visit = (o: unknown, depth: number): void => {
    if (!o || typeof o !== "object" || depth > 2) return;
    const rec = o as Record<string, unknown>;
    if (typeof rec._destroyLinesCache === "function") {
      (rec._destroyLinesCache as () => void).call(o);
      return;
    }
    for (const key of Object.keys(rec)) if (key.startsWith("_")) visit(rec[key], depth + 1);
  };
  visit(addon, 0);
}

export class PaneFind {
  private state_: FindState = CLOSED;
  private readonly addon_ = new SearchAddon();
  private readonly bar_: HTMLDivElement;
  private readonly input_: HTMLInputElement;
  private readonly count_: HTMLSpanElement;
  private readonly prev_: HTMLButtonElement;
  private readonly next_: HTMLButtonElement;
  private readonly refresher_: SearchRefresher;
  private readonly disposers_: (() => void)[] = [];

  constructor(
    private readonly term: Terminal,
    container: HTMLElement,
    private readonly host: FindHost,
  ) {
    term.loadAddon(this.addon_);
    this.bar_ = document.createElement("div");
    this.bar_.className = "terminal-find-bar is-hidden";
    this.bar_.setAttribute("role", "search");
    this.bar_.addEventListener("mousedown", (e) => e.stopPropagation());
    this.input_ = document.createElement("input");
    this.input_.className = "terminal-find-input";
    this.input_.placeholder = "Find";
    this.input_.setAttribute("aria-label", "Find in terminal");
    this.input_.spellcheck = false;
    this.input_.autocomplete = "off";
    this.input_.setAttribute("autocorrect", "off");
    this.input_.setAttribute("autocapitalize", "off");
    this.count_ = document.createElement("span");
    this.count_.className = "terminal-find-count";
    this.count_.setAttribute("role", "status");
    this.count_.setAttribute("aria-live", "polite");
    const button = (text: string, label: string, run: () => void) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = text;
      b.title = label;
      b.setAttribute("aria-label", label);
      b.addEventListener("mousedown", (e) => e.preventDefault());
      b.addEventListener("click", run);
      return b;
    };
    this.prev_ = button("↑", "Previous match", () => this.runSearch(this.state_.query, "previous"));
    this.next_ = button("↓", "Next match", () => this.runSearch(this.state_.query, "next"));
    const close = button("✕", "Close find", () => this.dismiss());
    this.bar_.append(this.input_, this.count_, this.prev_, this.next_, close);
    container.appendChild(this.bar_);

    this.input_.addEventListener("input", () => this.changeQuery(this.input_.value));
    this.input_.addEventListener("keydown", (e) => this.onKey(e));

    this.refresher_ = new SearchRefresher(
      () => this.state_.open && this.state_.query !== "",
      () => this.refreshHighlights(),
    );
    const b = () => term.buffer.active;
    const subs = [
      this.addon_.onDidChangeResults((r) => this.setState(withResults(this.state_, r.resultIndex, r.resultCount))),
      term.onScroll(() => this.refresher_.scrolled(b().viewportY, b().baseY - b().viewportY)),
      term.onWriteParsed(() => {
        dropLineCache(this.addon_);
        this.refresher_.wrote();
      }),
    ];
    const onWheel = () => this.refresher_.wheel();
    const element = term.element;
    element?.addEventListener("wheel", onWheel, { capture: true, passive: true });
    this.disposers_.push(
      ...subs.map((s) => () => s.dispose()),
      () => element?.removeEventListener("wheel", onWheel, { capture: true }),
      () => this.refresher_.dispose(),
      () => this.bar_.remove(),
    );
    this.render();
  }

  get state(): FindState {
    return this.state_;
  }

  get raisesContrast(): boolean {
    return raisesContrast(this.state_);
  }

  /** Opens the bar, the selection (when one line) as the query. */
  openFindBar(selection = this.term.getSelection()): void {
    const next = openWith(this.state_, selection);
    const changedQuery = next.query !== this.state_.query;
    this.setState(next);
    if (changedQuery && next.query !== "") this.runSearch(next.query, "next", true);
    requestAnimationFrame(() => {
      this.input_.focus();
      this.input_.select();
    });
  }

  changeFindQuery(query: string): void {
    const next = withQuery(this.state_, query);
    if (!next) return;
    this.setState(next);
    // Highlights of the shorter query the user typed through must not linger.
    this.addon_.clearDecorations();
    this.runSearch(query, "next", true);
  }

  /** Closes the bar; `refocus` hands the keyboard back to the terminal. */
  dismissFind(refocus = true): void {
    if (!this.state_.open) return;
    this.addon_.clearDecorations();
    this.setState(closed(this.state_));
    if (refocus) this.term.focus();
  }

  runSearch(query: string, direction: "next" | "previous", incremental = false): void {
    if (query === "") {
      this.addon_.clearDecorations();
      this.setState(withResults(this.state_, -1, 0));
      return;
    }
    const options = { decorations: searchDecorations(this.host.scheme()), incremental };
    if (direction === "next") this.addon_.findNext(query, options);
    else this.addon_.findPrevious(query, options);
    this.repaint();
  }

  /** The canvas renderer can leave a removed highlight's cells painted; the screen is drawn again. */
  private repaint(): void {
    this.term.refresh(0, this.term.rows - 1);
  }

  /** The scheme or contrast changed while the bar shows a query: search again for the new colours. */
  schemeChanged(): void {
    if (this.state_.open && this.state_.query !== "") this.runSearch(this.state_.query, "next", true);
  }

  dispose(): void {
    this.disposers_.forEach((d) => d());
  }

  private dismiss(): void {
    this.dismissFind(true);
  }

  private changeQuery(query: string): void {
    this.changeFindQuery(query);
  }

  private onKey(e: KeyboardEvent): void {
    if (e.key === "Escape") {
      e.preventDefault();
      this.dismissFind(true);
    } else if (e.key === "Enter") {
      e.preventDefault();
      this.runSearch(this.state_.query, e.shiftKey ? "previous" : "next");
    } else if ((e.key === "f" || e.key === "F") && e.ctrlKey) {
      e.preventDefault();
      this.input_.select();
    }
  }

  /** Searches again from the top of the view, without moving it. */
  private refreshHighlights(): void {
    const query = this.state_.query;
    dropLineCache(this.addon_);
    this.addon_.clearDecorations();
    this.term.select(0, this.term.buffer.active.viewportY, 1);
    const options = { decorations: searchDecorations(this.host.scheme()), incremental: false };
    const find = this.addon_.findNext as (q: string, o: object, internal?: { noScroll: boolean }) => boolean;
    this.refresher_.quietly(() => find.call(this.addon_, query, options, { noScroll: true }));
    this.repaint();
  }

  private setState(next: FindState): void {
    const raised = raisesContrast(this.state_);
    this.state_ = next;
    this.render();
    if (raised !== raisesContrast(next)) this.host.contrastChanged();
  }

  private render(): void {
    const s = this.state_;
    this.bar_.classList.toggle("is-hidden", !s.open);
    if (this.input_.value !== s.query) this.input_.value = s.query;
    this.count_.textContent = countLabel(s);
    this.prev_.disabled = s.count === 0;
    this.next_.disabled = s.count === 0;
  }
}
