// The frame every chrome menu shares: placed at a point and kept inside the
// window, closed by a press outside, Escape or the window losing focus, the
// first item focused on opening and the arrow keys, Home and End moving
// among the enabled items, cycling.

import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";

export interface MenuPlacement {
  x: number;
  y: number;
}

/** Keeps a menu's left edge in [8, width - right] and its top in [top, height - bottom]. */
export function placeMenu(at: MenuPlacement, limits: { right: number; top: number; bottom: number }) {
  const w = typeof window === "undefined" ? 1200 : window.innerWidth;
  const h = typeof window === "undefined" ? 800 : window.innerHeight;
  return {
    left: Math.max(8, Math.min(at.x, w - limits.right)),
    top: Math.max(limits.top, Math.min(at.y, h - limits.bottom)),
  };
}

export function Menu(props: {
  label: string;
  className?: string;
  at: MenuPlacement;
  limits?: { right: number; top: number; bottom: number };
  onClose: () => void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  const pos = placeMenu(props.at, props.limits ?? { right: 276, top: 50, bottom: 420 });

  useLayoutEffect(() => {
    ref.current?.querySelector<HTMLElement>("[role^=menuitem]:not([disabled])")?.focus();
  }, []);

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close.current();
      }
    };
    const onBlur = () => close.current();
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
    };
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const items = [...(ref.current?.querySelectorAll<HTMLElement>("[role^=menuitem]:not([disabled])") ?? [])];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (e.key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % items.length;
    else if (e.key === "ArrowUp") next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = items.length - 1;
    if (next < 0) return;
    e.preventDefault();
    items[next].focus();
  };

  return (
    <div
      ref={ref}
      role="menu"
      aria-label={props.label}
      className={`chrome-menu ${props.className ?? ""}`}
      style={{ left: pos.left, top: pos.top }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      {props.children}
    </div>
  );
}

export function MenuItem(props: {
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
  title?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`chrome-menu-item${props.danger ? " is-danger" : ""}`}
      disabled={props.disabled}
      title={props.title}
      onClick={props.onSelect}
    >
      {props.children}
    </button>
  );
}

export const MenuSeparator = () => <div role="separator" className="chrome-menu-separator" />;
