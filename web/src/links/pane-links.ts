// What a terminal pane does with the addresses and paths it shows: finds
// them, underlines them, and on a click offers to open, reveal or copy them.
// A path is only ever revealed in the file manager, never opened: a printed
// script or launcher file must not run because it was clicked.

import type { ILink, ILinkProvider, Terminal } from "@xterm/xterm";
import { findPaths, findUrls, resolvePath } from "./detect";
import { PathExistenceCache } from "./existence-cache";
import { HintLayer } from "./hints";
import { hyperlinkAt, terminalUriAt } from "./hyperlink";
import { cellAt, hitAt, logicalLine, spanCells, type Hit, type HyperlinkFinder } from "./logical-line";
import { LinkMarks, type MarkPosition } from "./marks";
import { errorText, PathMenu, type LinkKind } from "./path-menu";
import { pathWrapJoiner } from "./wrap-joiner";
import "./links.css";

export interface LinkBridge {
  pathsExist(paths: string[]): Promise<unknown>;
  revealPath(path: string): Promise<unknown>;
  openExternalUrl(url: string): Promise<unknown>;
  openTerminalAtPath(path: string): Promise<unknown>;
  copyText(text: string): Promise<unknown>;
}

export interface LinkHost {
  cwd(): string | undefined;
  pathLinks(): boolean;
  /** Shows the pane's copy toast at the selection, when there is one. */
  copied(): void;
}

type SpanRef = Hit["spans"][number];
type Activation = Hit;

const isHttp = (url: string) => /^https?:\/\//i.test(url);
const hasModifier = (e: MouseEvent) => e.shiftKey || e.ctrlKey || e.metaKey;

export class PaneLinks {
  readonly cache: PathExistenceCache;
  readonly menu: PathMenu;
  /** Link activations so far: a click that opened a link is not a click on the terminal. */
  activations = 0;
  private readonly joiner_;
  private readonly hyperlink_: HyperlinkFinder;
  private readonly hints_: HintLayer | null = null;
  private readonly disposers_: (() => void)[] = [];
  private marks_: LinkMarks | null = null;
  private detecting_ = true;

  constructor(
    private readonly term: Terminal,
    private readonly screen: HTMLElement,
    private readonly bridge: LinkBridge,
    private readonly host: LinkHost,
  ) {
    this.cache = new PathExistenceCache((paths) => bridge.pathsExist(paths));
    this.joiner_ = pathWrapJoiner(this.cache, host.cwd, host.pathLinks);
    const uriAt = terminalUriAt(term);
    this.hyperlink_ = (y, x) => hyperlinkAt(term, uriAt, y, x, this.joiner_);
    this.menu = new PathMenu({
      openDirect: (kind, path) => this.openDirect(kind, path),
      openTerminal: (path) => bridge.openTerminalAtPath(path).then(() => undefined),
      copy: (text) =>
        bridge.copyText(text).then(() => {
          host.copied();
        }),
    });
    const providers = [
      term.registerLinkProvider(this.provider("path")),
      term.registerLinkProvider(this.provider("link")),
    ];
    term.options.linkHandler = {
      activate: (event, text, range) => {
        if (!isHttp(text)) return;
        const hit = this.hitAtPointer(event);
        if (hit?.kind === "link" && hit.path === text) return this.activate(event, hit);
        const line = range.start.y;
        const spans: SpanRef[] = [];
        for (let y = range.start.y; y <= range.end.y && spans.length < 24; y++) {
          const start = y === range.start.y ? range.start.x - 1 : 0;
          const end = y === range.end.y ? range.end.x : term.cols;
          spans.push({ line: y, start, end, cells: true });
        }
        this.activate(event, { kind: "link", path: text, line, start: 0, end: 0, spans });
      },
    };
    if (screen.querySelector(".xterm-screen")) {
      this.hints_ = new HintLayer(term, this.screenEl(), this.cache, this.joiner_, host);
    }
    this.disposers_.push(...providers.map((p) => () => p.dispose()));
  }

  private screenEl(): HTMLElement {
    return (this.screen.querySelector(".xterm-screen") as HTMLElement | null) ?? this.screen;
  }

  /** Detection on or off as a whole: the benchmark's baseline writes without it. */
  setDetection(on: boolean): void {
    this.detecting_ = on;
    if (this.hints_) this.hints_.paused = !on;
  }

  /** The path-links setting changed. */
  pathLinksChanged(): void {
    this.hints_?.refresh();
    if (!this.host.pathLinks() && this.menu.kind === "path") this.menu.dismiss();
  }

  /** A session change or a grid that differs from the one announced closes the menu. */
  closeMenu(): void {
    this.menu.dismiss();
  }

  dispose(): void {
    this.menu.dismiss();
    this.marks_?.end();
    this.hints_?.dispose();
    this.cache.dispose();
    this.disposers_.forEach((d) => d());
    this.disposers_.length = 0;
    this.term.options.linkHandler = null;
  }

  private provider(kind: LinkKind): ILinkProvider {
    return {
      provideLinks: (y, callback) => {
        if (!this.detecting_) return callback(undefined);
        const line = logicalLine(this.term, y, this.joiner_);
        const links: ILink[] = [];
        const found = kind === "link" ? findUrls(line.text) : this.host.pathLinks() ? findPaths(line.text) : [];
        const wanted: string[] = [];
        for (const span of found) {
          if (kind === "path") {
            const resolved = resolvePath(this.host.cwd(), span.text);
            const known = this.cache.known(resolved);
            if (known === undefined) wanted.push(resolved);
            if (known !== true) continue;
          }
          for (const cells of spanCells(span, line)) {
            if (cells.row !== y) continue;
            links.push({
              range: { start: { x: cells.start, y }, end: { x: cells.end - 1, y } },
              text: span.text,
              decorations: { underline: true, pointerCursor: true },
              activate: (event) => this.activate(event),
            });
          }
        }
        if (wanted.length > 0) this.cache.want(wanted);
        callback(links.length > 0 ? links : undefined);
      },
    };
  }

  private async openDirect(kind: LinkKind, path: string): Promise<string | null> {
    try {
      if (kind === "link") await this.bridge.openExternalUrl(path);
      else await this.bridge.revealPath(path);
      return null;
    } catch (error) {
      return kind === "link" ? `Could not open this link: ${errorText(error)}` : `Not there: ${errorText(error)}`;
    }
  }

  private hitAtPointer(event: MouseEvent): Hit | null {
    const cell = cellAt(event, this.screenEl(), this.term);
    return cell ? hitAt(this.term, cell.row, cell.column, this.joiner_, this.hyperlink_) : null;
  }

  /** A click on an address or path, or the terminal's hyperlink handler. */
  activate(event: MouseEvent, given?: Activation): void {
    let hit: Activation | null = given ?? null;
    hit ??= this.hitAtPointer(event);
    if (!hit) return;
    let target = hit.path;
    if (hit.kind === "path") {
      if (!this.host.pathLinks()) return;
      target = resolvePath(this.host.cwd(), hit.path);
      if (this.cache.known(target) !== true) return;
    }
    this.activations++;
    const kind = hit.kind;
    const spans = hit.spans.map((s): SpanRef => {
      if (!s.cells) return s;
      // A hyperlink's spans are cells; marks track text indexes of the logical line.
      const line = logicalLine(this.term, s.line, this.joiner_);
      const seg = line.segments.find((g) => g.row === s.line)!;
      return { line: line.segments[0].row, start: seg.start + s.start, end: seg.start + s.end };
    });
    const open = async () => {
      let error: string | null = null;
      if (hasModifier(event)) {
        error = await this.openDirect(kind, target);
        if (error === null) return;
      }
      this.showMenu(kind, target, spans, event, error);
    };
    void open();
  }

  private showMenu(
    kind: LinkKind,
    target: string,
    spans: { line: number; start: number; end: number }[],
    event: MouseEvent,
    error: string | null,
  ): void {
    let anchor: MarkPosition | null = null;
    let first: MarkPosition | null = null;
    let released = false;
    const onPosition = (p: MarkPosition | null) => {
      if (p === null) {
        queueMicrotask(() => {
          if (!released) this.menu.dismiss();
        });
        return;
      }
      if (!first) {
        first = p;
        anchor = { x: event.clientX, top: p.top, bottom: p.bottom };
        return;
      }
      this.menu.follow(p.x - first.x, p.top - first.top);
      first = p;
    };
    const marks = new LinkMarks(this.term, this.screenEl(), spans, this.joiner_, onPosition, () => {
      if (!released) queueMicrotask(() => this.menu.dismiss());
    });
    const release = () => {
      released = true;
      marks.end();
      if (this.marks_ === marks) this.marks_ = null;
    };
    this.marks_ = marks;
    const at = (anchor as MarkPosition | null) ?? { x: event.clientX, top: event.clientY, bottom: event.clientY };
    this.menu.activate({ kind, path: target, anchor: at, release, error });
  }
}
