// What a split pair looks like: the divider between its panes, the small
// toolbar of the inactive pane, the menus that make and change pairs, and
// the edge targets while a tab is dragged over the terminals.

import { useRef } from "react";
import type { TerminalSession } from "../bridge/types";
import { layoutMotion } from "../terminal/layout-motion";
import { Menu, MenuItem, MenuSeparator } from "./Menu";
import { dragRatio, keyRatio, splitSummary, type SplitGroup } from "./split-groups";

/** Where a pane sits in the stack (r the ratio in percent). */
export function paneInset(group: SplitGroup, first: boolean): React.CSSProperties {
  const r = group.ratio * 100;
  if (group.layout === "stacked") return first ? { top: 0, bottom: `${100 - r}%` } : { top: `${r}%`, bottom: 0 };
  return first ? { left: 0, right: `${100 - r}%` } : { left: `${r}%`, right: 0 };
}

export function Divider(props: {
  group: SplitGroup;
  stack: () => HTMLElement | null;
  onRatio: (ratio: number) => void;
  onResizing: (on: boolean) => void;
}) {
  const { group } = props;
  const hold = useRef<(() => void) | null>(null);
  const stacked = group.layout === "stacked";
  const pct = group.ratio * 100;
  const end = () => {
    hold.current?.();
    hold.current = null;
    props.onResizing(false);
  };
  return (
    <div
      role="separator"
      tabIndex={0}
      aria-label="Resize split view"
      aria-orientation={stacked ? "horizontal" : "vertical"}
      aria-valuemin={18}
      aria-valuemax={82}
      aria-valuenow={Math.round(pct)}
      className={`split-divider is-${stacked ? "stacked" : "side-by-side"}${group.ratio === 0.5 ? " is-snapped" : ""}`}
      style={stacked ? { top: `calc(${pct}% - 4px)` } : { left: `calc(${pct}% - 4px)` }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        hold.current = holdLayout();
        props.onResizing(true);
      }}
      onPointerMove={(e) => {
        if (!hold.current) return;
        const r = props.stack()?.getBoundingClientRect();
        if (!r) return;
        props.onRatio(stacked ? dragRatio(e.clientY - r.top, r.height) : dragRatio(e.clientX - r.left, r.width));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={() => props.onRatio(0.5)}
      onKeyDown={(e) => {
        const next = keyRatio(group.ratio, e.key, e.shiftKey, group.layout);
        if (next === null) return;
        e.preventDefault();
        props.onRatio(next);
      }}
    />
  );
}

/** Panes announce no size while the divider moves; the hold lasts until release. */
function holdLayout(): () => void {
  return layoutMotion.hold(Infinity);
}

export type SplitMenuState =
  | { kind: "picker"; anchorId: string; replaceId?: string; x: number; y: number }
  | { kind: "manage"; groupId: string; x: number; y: number }
  | { kind: "tab"; sessionId: string; x: number; y: number };

export function PickerMenu(props: {
  menu: Extract<SplitMenuState, { kind: "picker" }>;
  tabs: TerminalSession[];
  groups: SplitGroup[];
  onPick: (id: string) => void;
  onNew: () => void;
  onClose: () => void;
}) {
  const { menu } = props;
  const free = props.tabs.filter(
    (t) => t.id !== menu.anchorId && !props.groups.some((g) => g.sessionIds.includes(t.id)),
  );
  const replacing = !!menu.replaceId;
  return (
    <Menu
      label={replacing ? "Replace split pane" : "Add to split view"}
      className="split-menu"
      at={menu}
      onClose={props.onClose}
    >
      <div className="chrome-menu-heading">
        <strong>{replacing ? "Replace split pane" : "Add to split view"}</strong>
        <span>{replacing ? "Choose another terminal" : "Choose a terminal to show alongside this one"}</span>
      </div>
      {free.length === 0 ? (
        <div className="chrome-menu-empty">No other unsplit terminal tabs</div>
      ) : (
        free.map((t) => (
          <MenuItem key={t.id} onSelect={() => props.onPick(t.id)}>
            {t.title || "Terminal"}
          </MenuItem>
        ))
      )}
      {!replacing && (
        <>
          <MenuSeparator />
          <MenuItem onSelect={props.onNew}>New terminal</MenuItem>
        </>
      )}
    </Menu>
  );
}

export function ManageMenu(props: {
  group: SplitGroup;
  at: { x: number; y: number };
  titleOf: (id: string) => string;
  onLayout: () => void;
  onReverse: () => void;
  onReplace: () => void;
  onSeparate: () => void;
  onClosePane: (id: string) => void;
  onClose: () => void;
}) {
  const { group } = props;
  const stacked = group.layout === "stacked";
  const sides = stacked ? ["top", "bottom"] : ["left", "right"];
  return (
    <Menu label="Split view" className="split-menu" at={props.at} onClose={props.onClose}>
      <div className="chrome-menu-heading">
        <strong>Split view</strong>
        <span>{splitSummary(group)}</span>
      </div>
      <MenuItem onSelect={props.onLayout}>{stacked ? "Side-by-side layout" : "Stacked layout"}</MenuItem>
      <MenuItem onSelect={props.onReverse}>Reverse positions</MenuItem>
      <MenuItem onSelect={props.onReplace}>Replace active pane</MenuItem>
      <MenuItem onSelect={props.onSeparate}>Separate split view</MenuItem>
      <MenuSeparator />
      {group.sessionIds.map((id, i) => (
        <MenuItem key={id} danger onSelect={() => props.onClosePane(id)}>
          {`Close ${sides[i]} pane · ${props.titleOf(id)}`}
        </MenuItem>
      ))}
    </Menu>
  );
}

export function DropTargets(props: { side: "left" | "right" | null }) {
  return (
    <div className="split-drop-zones">
      <div className={`split-drop-zone is-left${props.side === "left" ? " is-target" : ""}`}>
        {props.side === "left" && <span className="split-drop-label">Drop to split left</span>}
      </div>
      <div className={`split-drop-zone is-right${props.side === "right" ? " is-target" : ""}`}>
        {props.side === "right" && <span className="split-drop-label">Drop to split right</span>}
      </div>
    </div>
  );
}
