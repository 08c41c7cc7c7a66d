// The tab strip: one tab per session of the shown project with its status
// dot and bar, the add group, drag to reorder (a split pair moves as one
// block) or to split, and the badges counting tabs scrolled out of view.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { TerminalSession } from "../bridge/types";
import { statusText, type TabIndicator } from "./notices";
import { groupOf, type SplitGroup } from "./split-groups";

export type DropSide = "left" | "right";

interface Block {
  ids: string[];
  left: number;
  right: number;
}

interface TabDrag {
  sessionId: string;
  pointerId: number;
  startX: number;
  offset: number;
  blocks: Block[];
  start: number;
  target: number;
  moved: boolean;
  startScroll: number;
  dropSide: DropSide | null;
  below: boolean;
}

/** Tabs grouped into blocks: one tab, or the two adjacent tabs of a pair. */
export function tabBlocks(
  ids: readonly string[],
  edges: Map<string, { left: number; right: number }>,
  groups: readonly SplitGroup[],
): Block[] {
  const blocks: Block[] = [];
  for (const id of ids) {
    const e = edges.get(id);
    if (!e) continue;
    const last = blocks[blocks.length - 1];
    const g = groupOf(groups, id);
    if (last && g && last.ids.length === 1 && g.sessionIds.includes(last.ids[0])) {
      last.ids.push(id);
      last.right = e.right;
    } else blocks.push({ ids: [id], left: e.left, right: e.right });
  }
  return blocks;
}

/** The block the dragged one would take at this offset. */
export function targetBlock(blocks: readonly Block[], start: number, offset: number): number {
  const d = blocks[start];
  let t = start;
  while (t + 1 < blocks.length && d.right + offset > (blocks[t + 1].left + blocks[t + 1].right) / 2) t++;
  if (t !== start) return t;
  while (t - 1 >= 0 && d.left + offset < (blocks[t - 1].left + blocks[t - 1].right) / 2) t--;
  return t;
}

/** How far a tab strip auto-scrolls this frame at `x` (negative is left). */
export function autoScrollStep(
  x: number,
  view: { left: number; right: number; scroll: number; max: number; addWidth: number },
): number {
  const zone = Math.min(56, (view.right - view.left) / 3);
  if (zone <= 0) return 0;
  const rightEdge = view.right - view.addWidth - 6;
  if (x < view.left + zone && view.scroll > 0) {
    const depth = Math.min(zone, view.left + zone - x);
    return -Math.min(view.scroll, Math.ceil(9 * (depth / zone) ** 2));
  }
  if (x > rightEdge - zone && view.scroll < view.max) {
    const depth = Math.min(zone, x - (rightEdge - zone));
    return Math.min(view.max - view.scroll, Math.ceil(9 * (depth / zone) ** 2));
  }
  return 0;
}

export function overflowLabel(n: number, side: "left" | "right", mark: string | null): string {
  const base = `${n} more ${n === 1 ? "tab" : "tabs"} to the ${side}`;
  return mark === "error"
    ? `${base}, including a failed one`
    : mark === "completed"
      ? `${base}, including a finished one`
      : base;
}

export function TabStrip(props: {
  tabs: TerminalSession[];
  active: string | null;
  indicators: Map<string, TabIndicator>;
  groups: SplitGroup[];
  closing: ReadonlySet<string>;
  folderMissing: boolean;
  allowEdgeDrop: boolean;
  stack: () => HTMLElement | null;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  onMenu: (id: string, x: number, y: number) => void;
  onReorder: (from: string, to: string) => void;
  onDropSplit: (id: string, side: DropSide) => void;
  onDragSide: (side: DropSide | null, dragging: string | null) => void;
  onNew: () => void;
  onShellMenu: (anchor: HTMLElement) => void;
  onHover: (id: string | null, el: HTMLElement | null) => void;
}) {
  const { tabs, active, groups } = props;
  const viewport = useRef<HTMLDivElement>(null);
  const addGroup = useRef<HTMLDivElement>(null);
  const tabEls = useRef(new Map<string, HTMLElement>());
  const [drag, setDrag] = useState<TabDrag | null>(null);
  const dragRef = useRef<TabDrag | null>(null);
  dragRef.current = drag;
  const [mask, setMask] = useState(false);
  const swallowClick = useRef(false);
  const [clipped, setClipped] = useState({ start: false, end: false });
  const [badges, setBadges] = useState<{ left: string[]; right: string[] }>({ left: [], right: [] });
  const lastPointer = useRef({ x: 0, y: 0 });

  const recompute = useCallback(() => {
    const v = viewport.current;
    if (!v) return;
    const start = v.scrollLeft > 1;
    const end = v.scrollWidth - v.clientWidth - v.scrollLeft > 1;
    setClipped((c) => (c.start === start && c.end === end ? c : { start, end }));
    const vr = v.getBoundingClientRect();
    const addWidth = addGroup.current?.getBoundingClientRect().width ?? 0;
    const rightEdge = end ? vr.right - addWidth - 6 : vr.right;
    const left: string[] = [];
    const right: string[] = [];
    for (const t of tabs) {
      const r = tabEls.current.get(t.id)?.getBoundingClientRect();
      if (!r || r.width === 0) continue;
      const c = r.left + r.width / 2;
      if (c < vr.left) left.push(t.id);
      else if (c > rightEdge) right.push(t.id);
    }
    setBadges((b) => (b.left.join() === left.join() && b.right.join() === right.join() ? b : { left, right }));
  }, [tabs]);

  useLayoutEffect(recompute, [recompute, active]);
  useEffect(() => {
    window.addEventListener("resize", recompute);
    return () => window.removeEventListener("resize", recompute);
  }, [recompute]);

  // The highlight behind the active tab slides over from the previous one.
  const lastActiveLeft = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = active ? tabEls.current.get(active) : undefined;
    const left = el?.getBoundingClientRect().left ?? null;
    const from = lastActiveLeft.current;
    lastActiveLeft.current = left;
    const pill = el?.querySelector<HTMLElement>(".tab-highlight");
    const reduced = typeof matchMedia !== "undefined" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    if (!pill?.animate || from === null || left === null || from === left || reduced) return;
    const style = getComputedStyle(pill);
    const duration = parseFloat(style.getPropertyValue("--dur-snappy")) * 1000 || 350;
    pill.animate([{ transform: `translateX(${from - left}px)` }, { transform: "none" }], {
      duration,
      easing: style.getPropertyValue("--spring-snappy").trim() || "ease-out",
    });
  }, [active]);

  // The active tab scrolls into view when it changes.
  useEffect(() => {
    if (active) tabEls.current.get(active)?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active]);

  const evaluate = useCallback(
    (d: TabDrag, x: number, y: number): TabDrag => {
      const v = viewport.current!;
      const offset = x - d.startX + (v.scrollLeft - d.startScroll);
      const vr = v.getBoundingClientRect();
      const below = y > vr.bottom;
      const moved = d.moved || Math.abs(offset) > 4 || below;
      let dropSide: DropSide | null = null;
      const stack = props.stack();
      const activeId = props.active;
      if (
        moved &&
        props.allowEdgeDrop &&
        stack &&
        activeId &&
        activeId !== d.sessionId &&
        !groupOf(groups, activeId) &&
        !groupOf(groups, d.sessionId)
      ) {
        const sr = stack.getBoundingClientRect();
        if (y >= sr.top && y <= sr.bottom) {
          if (x >= sr.left && x < sr.left + sr.width / 4) dropSide = "left";
          else if (x > sr.right - sr.width / 4 && x <= sr.right) dropSide = "right";
        }
      }
      const target = moved && !dropSide ? targetBlock(d.blocks, d.start, offset) : d.start;
      return { ...d, offset, moved, dropSide, target, below };
    },
    [groups, props],
  );

  // Auto-scroll near the strip's ends while a moved drag is on.
  useEffect(() => {
    if (!drag?.moved) return;
    let frame = 0;
    const tick = () => {
      const d = dragRef.current;
      const v = viewport.current;
      if (!d || !v) return;
      const vr = v.getBoundingClientRect();
      const { x, y } = lastPointer.current;
      if (y <= vr.bottom + 12) {
        const step = autoScrollStep(x, {
          left: vr.left,
          right: vr.right,
          scroll: v.scrollLeft,
          max: v.scrollWidth - v.clientWidth,
          addWidth: addGroup.current?.getBoundingClientRect().width ?? 0,
        });
        if (step !== 0) {
          v.scrollLeft += step;
          setDrag(evaluate(d, x, y));
        }
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [drag?.moved, evaluate]);

  useEffect(
    () => props.onDragSide(drag?.dropSide ?? null, drag?.moved ? drag.sessionId : null),
    [drag?.dropSide, drag?.moved],
  ); // eslint-disable-line react-hooks/exhaustive-deps

  const positions = useRef<Map<string, number> | null>(null);
  useLayoutEffect(() => {
    const before = positions.current;
    positions.current = null;
    if (!before) return;
    const reduced = typeof matchMedia !== "undefined" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    if (reduced) return;
    for (const [id, left] of before) {
      const el = tabEls.current.get(id);
      if (!el?.animate) continue;
      const dx = left - el.getBoundingClientRect().left;
      if (Math.abs(dx) >= 1)
        el.animate([{ transform: `translateX(${dx}px)` }, { transform: "none" }], {
          duration: 180,
          easing: "cubic-bezier(.2,.8,.2,1)",
        });
    }
  }, [tabs]);

  const onPointerDown = (e: React.PointerEvent, id: string) => {
    if (e.button !== 0 || props.closing.has(id) || (e.target as Element).closest(".tab-close")) return;
    props.onHover(null, null);
    const edges = new Map<string, { left: number; right: number }>();
    for (const t of tabs) {
      if (props.closing.has(t.id)) continue;
      const r = tabEls.current.get(t.id)?.getBoundingClientRect();
      if (!r || r.width === 0) return;
      edges.set(t.id, { left: r.left, right: r.right });
    }
    const blocks = tabBlocks(
      tabs.map((t) => t.id),
      edges,
      groups,
    );
    const start = blocks.findIndex((b) => b.ids.includes(id));
    if (start < 0) return;
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    lastPointer.current = { x: e.clientX, y: e.clientY };
    setDrag({
      sessionId: id,
      pointerId: e.pointerId,
      startX: e.clientX,
      offset: 0,
      blocks,
      start,
      target: start,
      moved: false,
      startScroll: viewport.current?.scrollLeft ?? 0,
      dropSide: null,
      below: false,
    });
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = dragRef.current;
    if (!d || e.pointerId !== d.pointerId) return;
    lastPointer.current = { x: e.clientX, y: e.clientY };
    const next = evaluate(d, e.clientX, e.clientY);
    if (next.moved && !d.moved) setMask(true);
    setDrag(next);
  };
  const onPointerUp = (e: React.PointerEvent, cancelled: boolean) => {
    const d = dragRef.current;
    if (!d || e.pointerId !== d.pointerId) return;
    setDrag(null);
    setTimeout(() => setMask(false), 180);
    if (!d.moved || cancelled) return;
    swallowClick.current = true;
    setTimeout(() => (swallowClick.current = false), 0);
    if (d.dropSide) {
      props.onDropSplit(d.sessionId, d.dropSide);
      return;
    }
    if (d.target === d.start) return;
    positions.current = new Map([...tabEls.current].map(([id, el]) => [id, el.getBoundingClientRect().left]));
    props.onReorder(d.sessionId, d.blocks[d.target].ids[0]);
  };

  const shift = (id: string): number => {
    if (!drag?.moved) return 0;
    const b = drag.blocks.findIndex((x) => x.ids.includes(id));
    if (b === drag.start) return drag.offset;
    if (drag.dropSide) return 0;
    const d = drag.blocks[drag.start];
    const width = d.right - d.left;
    if (drag.target > drag.start && b > drag.start && b <= drag.target) {
      const gap = drag.blocks[drag.start + 1].left - d.right;
      return -(width + gap);
    }
    if (drag.target < drag.start && b >= drag.target && b < drag.start) {
      const gap = d.left - drag.blocks[drag.start - 1].right;
      return width + gap;
    }
    return 0;
  };

  const mark = (ids: string[]) => {
    const dots = ids.map((id) => props.indicators.get(id)?.dot);
    return dots.includes("error") ? "error" : dots.includes("completed") ? "completed" : null;
  };
  const reveal = (ids: string[], side: "left" | "right") => {
    const id = side === "left" ? ids[ids.length - 1] : ids[0];
    tabEls.current.get(id)?.scrollIntoView?.({ behavior: "smooth", block: "nearest", inline: "nearest" });
  };

  return (
    <div className="tab-strip-wrap">
      {badges.left.length > 0 && (
        <button
          type="button"
          className="tab-overflow is-left"
          data-mark={mark(badges.left) ?? undefined}
          aria-label={overflowLabel(badges.left.length, "left", mark(badges.left))}
          onClick={() => reveal(badges.left, "left")}
        >
          ‹{badges.left.length}
        </button>
      )}
      <div
        ref={viewport}
        className={`tab-strip${clipped.start ? " is-clipped-start" : ""}${clipped.end ? " is-clipped-end" : ""}`}
        role="tablist"
        aria-label="Terminal tabs"
        onScroll={() => {
          recompute();
          props.onHover(null, null);
        }}
        onTransitionEnd={recompute}
        onWheel={(e) => {
          const v = viewport.current!;
          if (v.scrollWidth <= v.clientWidth) return;
          v.scrollLeft += Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
        }}
        onPointerLeave={() => props.onHover(null, null)}
      >
        {tabs.map((t) => {
          const ind = props.indicators.get(t.id) ?? {};
          const title = t.title || "Terminal";
          const s = shift(t.id);
          const g = groupOf(groups, t.id);
          return (
            <div
              key={t.id}
              ref={(el) => {
                if (el) tabEls.current.set(t.id, el);
                else tabEls.current.delete(t.id);
              }}
              role="tab"
              tabIndex={-1}
              aria-selected={t.id === active}
              data-session-id={t.id}
              className={[
                "tab",
                t.id === active && "is-active",
                props.closing.has(t.id) && "is-closing",
                drag?.sessionId === t.id && drag.moved && "is-dragging",
                g && (g.sessionIds[0] === t.id ? "is-split-first" : "is-split-second"),
              ]
                .filter(Boolean)
                .join(" ")}
              style={{
                ...(s ? { transform: `translateX(${s}px)` } : {}),
                ...(ind.fill !== undefined ? { ["--tab-fill" as string]: `${ind.fill}%` } : {}),
              }}
              onPointerDown={(e) => onPointerDown(e, t.id)}
              onPointerMove={onPointerMove}
              onPointerUp={(e) => onPointerUp(e, false)}
              onPointerCancel={(e) => onPointerUp(e, true)}
              onClick={() => {
                if (swallowClick.current) return;
                props.onSelect(t.id);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                props.onHover(null, null);
                props.onMenu(t.id, e.clientX, e.clientY);
              }}
              onPointerEnter={(e) => props.onHover(t.id, e.currentTarget)}
              onPointerLeave={() => props.onHover(null, null)}
            >
              {t.id === active && <span className="tab-highlight" aria-hidden="true" />}
              <span className="tab-icon" aria-hidden="true">
                ›_
              </span>
              <span className="tab-title">{title}</span>
              {ind.dot && (
                <span className="tab-dot" data-dot={ind.dot} role="img" aria-label={statusText(t, ind.dot)} />
              )}
              {ind.bar && (
                <span
                  className={`tab-bar-fill is-${ind.bar}${ind.bar === "value" && (ind.fill ?? 0) > 0 ? " has-pulse" : ""}`}
                />
              )}
              <button
                type="button"
                className="tab-close"
                aria-label={`Close ${title}`}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  props.onClose(t.id);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
        <div ref={addGroup} className="tab-add-group">
          <button
            type="button"
            className="tab-add"
            title={props.folderMissing ? "This project's folder no longer exists" : "New terminal tab"}
            aria-label="New terminal tab"
            disabled={props.folderMissing}
            onClick={props.onNew}
          >
            +
          </button>
          <button
            type="button"
            className="tab-add-caret shell-menu-caret"
            title={props.folderMissing ? "This project's folder no longer exists" : "Choose a terminal to open"}
            aria-label="Choose a terminal to open"
            disabled={props.folderMissing}
            onClick={(e) => props.onShellMenu(e.currentTarget)}
          >
            ▾
          </button>
        </div>
        {mask && <div className="tab-drag-mask" style={{ left: addGroup.current?.offsetLeft ?? 0 }} />}
      </div>
      {badges.right.length > 0 && (
        <button
          type="button"
          className="tab-overflow is-right"
          data-mark={mark(badges.right) ?? undefined}
          aria-label={overflowLabel(badges.right.length, "right", mark(badges.right))}
          onClick={() => reveal(badges.right, "right")}
        >
          {badges.right.length}›
        </button>
      )}
    </div>
  );
}
