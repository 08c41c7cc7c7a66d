// The new-terminal menu: the shells and custom launchers with their digits,
// the default choice, and Control+Shift+digit from anywhere in the window
// (holding Control+Shift peeks at the menu, a quick tap opens it).

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState } from "../bridge/types";
import { placeMenu } from "./Menu";
import {
  assignDigits,
  digitOfCode,
  keycapArrival,
  KEYCAP_FADE_MS,
  KEYCAP_SLIDE,
  readStoredDigits,
  swapDigits,
  writeStoredDigits,
  type DigitMap,
} from "./shell-digits";

export interface ShellProfile {
  id: string;
  name: string;
  launcher?: { command?: string; shellId?: string };
}

export const PEEK_MS = 250;

/** What the window dispatches when it keeps a key press from the page (its
 * quit shortcut): the Control and Shift held for it are no tap of their own. */
export const KEYS_TAKEN_EVENT = "quorvane-keys-taken";

export function splitShells(profiles: readonly ShellProfile[]) {
  return { shells: profiles.filter((p) => !p.launcher), launchers: profiles.filter((p) => !!p.launcher) };
}

export function profilesOf(state: DesktopState | null): ShellProfile[] {
  const list = (state?.shells ?? []) as unknown[];
  return list
    .filter((p): p is ShellProfile => !!p && typeof (p as ShellProfile).id === "string")
    .map((p) => ({ ...p, name: String(p.name ?? p.id) }));
}

export function useShellDigits(profiles: readonly ShellProfile[]) {
  const [stored, setStored] = useState<DigitMap>(readStoredDigits);
  const ids = useMemo(() => {
    const { shells, launchers } = splitShells(profiles);
    return [...shells, ...launchers].map((p) => p.id);
  }, [profiles]);
  const digits = useMemo(() => assignDigits(ids, stored), [ids, stored]);
  const swap = (a: string, b: string) => {
    const next = swapDigits(digits, a, b);
    writeStoredDigits(next);
    setStored(next);
  };
  return { digits, swap };
}

interface KeysOptions {
  blocked: () => boolean;
  menuOpen: () => boolean;
  otherMenuOpen: () => boolean;
  open: (peek: boolean) => void;
  close: () => void;
  openDigit: (digit: number) => boolean;
}

/** The window's Control+Shift machine. */
export function installShellKeys(o: KeysOptions): () => void {
  let pending: "open" | "close" | null = null;
  let peek = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let lastDigitCode: string | null = null;
  // Modifiers went down for a key the window took: ignored until released.
  let taken = false;
  const reset = () => {
    clearTimeout(timer);
    pending = null;
    if (peek) {
      peek = false;
      o.close();
    }
  };
  const onDown = (e: KeyboardEvent) => {
    if (taken) {
      if (e.key === "Control" || e.key === "Shift") return;
      taken = false;
    }
    if (o.blocked()) {
      reset();
      return;
    }
    if (e.repeat && lastDigitCode !== null && e.code === lastDigitCode) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    const digit = digitOfCode(e.code);
    const plainDigit = o.menuOpen() && digit !== null && !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey;
    if (digit !== null && ((e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey) || plainDigit)) {
      reset();
      lastDigitCode = plainDigit ? e.code : null;
      if (e.repeat) {
        e.preventDefault();
        e.stopPropagation();
        return;
      }
      if (o.openDigit(digit)) {
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    lastDigitCode = null;
    const modifier = e.key === "Control" || e.key === "Shift";
    if (modifier && e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey) {
      if (e.repeat || pending || peek) return;
      if (o.menuOpen()) {
        pending = "close";
        timer = setTimeout(() => (pending = null), PEEK_MS);
      } else if (!o.otherMenuOpen()) {
        pending = "open";
        timer = setTimeout(() => {
          if (pending !== "open") return;
          pending = null;
          peek = true;
          o.open(true);
        }, PEEK_MS);
      }
      return;
    }
    reset();
  };
  const onUp = (e: KeyboardEvent) => {
    if (e.key !== "Control" && e.key !== "Shift") return;
    if (taken) {
      if (!e.ctrlKey && !e.shiftKey) taken = false;
      return;
    }
    const action = pending;
    clearTimeout(timer);
    pending = null;
    if (action === "open") {
      (document.activeElement as HTMLElement | null)?.blur?.();
      o.open(false);
    } else if (action === "close") o.close();
    if (peek) {
      peek = false;
      o.close();
    }
  };
  const onBlur = () => reset();
  const onTaken = () => {
    reset();
    taken = true;
  };
  // Back in focus, what is held now was pressed here.
  const onFocus = () => (taken = false);
  window.addEventListener("keydown", onDown, true);
  window.addEventListener("keyup", onUp, true);
  window.addEventListener("blur", onBlur);
  window.addEventListener("focus", onFocus);
  window.addEventListener(KEYS_TAKEN_EVENT, onTaken);
  return () => {
    clearTimeout(timer);
    window.removeEventListener("keydown", onDown, true);
    window.removeEventListener("keyup", onUp, true);
    window.removeEventListener("blur", onBlur);
    window.removeEventListener("focus", onFocus);
    window.removeEventListener(KEYS_TAKEN_EVENT, onTaken);
  };
}

export function menuHeight(profiles: readonly ShellProfile[]): number {
  return 132 + 34 * profiles.length + (splitShells(profiles).launchers.length > 0 ? 30 : 0);
}

export function ShellMenu(props: {
  bridge: QuorvaneBridge;
  profiles: ShellProfile[];
  defaultId: string | null;
  digits: Map<string, number>;
  swap: (a: string, b: string) => void;
  at: { x: number; y: number };
  onOpenProfile: (id: string) => void;
  onEditLauncher: (id: string | null) => void;
  onClose: () => void;
}) {
  const { shells, launchers } = splitShells(props.profiles);
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  const pos = placeMenu(props.at, { right: 268, top: 8, bottom: menuHeight(props.profiles) });

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (
        ref.current &&
        !ref.current.contains(e.target as Node) &&
        !(e.target as Element).closest?.(".shell-menu-caret")
      )
        close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        close.current();
      }
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  // Dragging a digit onto another entry swaps the two.
  const [drag, setDrag] = useState<{
    id: string;
    pointerId: number;
    startY: number;
    offset: number;
    moved: boolean;
    centres: { id: string; y: number }[];
    target: string;
  } | null>(null);
  const dragged = useRef(false);
  const keycapDown = (e: React.PointerEvent, id: string) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    dragged.current = false;
    setDrag({ id, pointerId: e.pointerId, startY: e.clientY, offset: 0, moved: false, centres: [], target: id });
  };
  const keycapMove = (e: React.PointerEvent) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const travel = e.clientY - drag.startY;
    if (!drag.moved && Math.abs(travel) <= 4) return;
    const centres =
      drag.centres.length > 0
        ? drag.centres
        : [...(ref.current?.querySelectorAll<HTMLElement>(".shell-row .keycap:not(.is-empty)") ?? [])].map((el) => {
            const r = el.getBoundingClientRect();
            return { id: el.closest(".shell-row")!.getAttribute("data-profile-id")!, y: r.top + r.height / 2 };
          });
    const own = centres.find((c) => c.id === drag.id);
    if (!own) return;
    const offset = Math.max(centres[0].y - own.y, Math.min(centres[centres.length - 1].y - own.y, travel));
    const at = own.y + offset;
    const target = centres.reduce((best, c) => (Math.abs(c.y - at) < Math.abs(best.y - at) ? c : best), own).id;
    dragged.current = true;
    setDrag({ ...drag, offset, moved: true, centres, target });
  };
  const keycapUp = (e: React.PointerEvent, cancelled: boolean) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    setDrag(null);
    if (cancelled || !drag.moved) return;
    const own = drag.centres.find((c) => c.id === drag.id);
    const digit = props.digits.get(drag.id);
    if (own && digit !== undefined) arrival.current = { digit, droppedY: own.y + drag.offset };
    if (drag.target !== drag.id) props.swap(drag.id, drag.target);
  };

  // The dropped keycap travels from where it was let go to the slot its digit now holds.
  const arrival = useRef<{ digit: number; droppedY: number } | null>(null);
  useLayoutEffect(() => {
    const a = arrival.current;
    if (!a || drag) return;
    arrival.current = null;
    const el = [...(ref.current?.querySelectorAll<HTMLElement>(".shell-row .keycap") ?? [])].find(
      (k) => k.textContent === String(a.digit),
    );
    if (!el) return;
    const r = el.getBoundingClientRect();
    const reduced = typeof matchMedia !== "undefined" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    const motion = keycapArrival(a.droppedY, r.top + r.height / 2, reduced);
    if (motion?.kind === "slide")
      el.animate?.([{ transform: `translateY(${motion.fromY}px)` }, { transform: "translateY(0)" }], {
        duration: KEYCAP_SLIDE.ms,
        easing: KEYCAP_SLIDE.easing,
      });
    else if (motion?.kind === "fade") el.animate?.([{ opacity: 0 }, { opacity: 1 }], { duration: KEYCAP_FADE_MS });
  }, [props.digits, drag]);

  const row = (p: ShellProfile) => {
    const d = props.digits.get(p.id);
    const isDefault = p.id === props.defaultId;
    return (
      <div key={p.id} className="shell-row" data-profile-id={p.id}>
        {d !== undefined ? (
          <button
            type="button"
            title={`⌃⇧${d} opens ${p.name}. Drag to swap, or use the arrow keys.`}
            aria-label={`⌃⇧${d}, ${p.name}. Drag or use the arrow keys to swap.`}
            className={`keycap${drag?.moved && drag.id === p.id ? " is-dragging" : ""}${drag?.moved && drag.target === p.id && drag.id !== p.id ? " is-target" : ""}`}
            style={drag?.moved && drag.id === p.id ? { transform: `translateY(${drag.offset}px)` } : undefined}
            data-incoming={
              drag?.moved && drag.target === p.id && drag.id !== p.id ? props.digits.get(drag.id) : undefined
            }
            onPointerDown={(e) => keycapDown(e, p.id)}
            onPointerMove={keycapMove}
            onPointerUp={(e) => keycapUp(e, false)}
            onPointerCancel={(e) => keycapUp(e, true)}
            onClick={() => {
              if (dragged.current) {
                dragged.current = false;
                return;
              }
              props.onOpenProfile(p.id);
            }}
            onKeyDown={(e) => {
              if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
              e.preventDefault();
              const ordered = [...shells, ...launchers].filter((x) => props.digits.has(x.id));
              const i = ordered.findIndex((x) => x.id === p.id);
              const other = ordered[i + (e.key === "ArrowUp" ? -1 : 1)];
              if (!other) return;
              props.swap(p.id, other.id);
              requestAnimationFrame(() =>
                ref.current?.querySelector<HTMLElement>(`[data-profile-id="${CSS.escape(other.id)}"] .keycap`)?.focus(),
              );
            }}
          >
            {d}
          </button>
        ) : (
          <span className="keycap is-empty" />
        )}
        <button
          type="button"
          role="menuitem"
          className="shell-name"
          aria-keyshortcuts={d !== undefined ? `Control+Shift+${d}` : undefined}
          onClick={() => props.onOpenProfile(p.id)}
        >
          {p.name}
        </button>
        {p.launcher && (
          <button
            type="button"
            className="icon-button"
            title={`Edit ${p.name}`}
            aria-label={`Edit ${p.name}`}
            onClick={() => props.onEditLauncher(p.id)}
          >
            ✎
          </button>
        )}
        <button
          type="button"
          role="menuitemradio"
          aria-checked={isDefault}
          className={`shell-default${isDefault ? " is-default" : ""}`}
          title={isDefault ? `${p.name} is the default terminal` : `Set ${p.name} as the default terminal`}
          onClick={() => {
            if (!isDefault) props.bridge.setDefaultShell(p.id).catch(() => undefined);
          }}
        >
          Default
        </button>
      </div>
    );
  };

  return (
    <div
      ref={ref}
      className="chrome-menu shell-menu"
      role="menu"
      aria-label="New terminal"
      style={{ left: pos.left, top: pos.top }}
    >
      <div className="chrome-menu-heading">
        <strong>New terminal</strong>
        <span className="shell-hint">
          <kbd>⌃</kbd>
          <kbd>⇧</kbd> + a number opens a shell. With this open, a number alone does too. Drag numbers to swap them.
        </span>
      </div>
      {shells.length === 0 ? (
        <div className="chrome-menu-empty">No terminal profiles are available.</div>
      ) : (
        shells.map(row)
      )}
      {launchers.length > 0 && (
        <>
          <div className="chrome-menu-section">Custom launchers</div>
          {launchers.map(row)}
        </>
      )}
      <div role="separator" className="chrome-menu-separator" />
      <button type="button" role="menuitem" className="chrome-menu-item" onClick={() => props.onEditLauncher(null)}>
        New launcher
      </button>
    </div>
  );
}
