// The in-window stack of finished runs: at most four banners, newest first,
// each leaving by itself after 8 s unless a pointer holds it.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { DesktopState } from "../bridge/types";
import {
  BANNER_LEAVE_MS,
  BANNER_MS,
  BannerTimers,
  noticeBody,
  noticeDuration,
  noticeTitle,
  reconcileBanners,
  type BannerEntry,
  type CompletionNotice,
} from "./notices";

export function NoticeStack(props: {
  notices: CompletionNotice[];
  state: DesktopState | null;
  onExpire: (noticeId: string) => void;
  onOpen: (n: CompletionNotice) => void;
  onSeen: (n: CompletionNotice) => void;
  onDismiss: (n: CompletionNotice) => void;
}) {
  const [entries, setEntries] = useState<BannerEntry[]>([]);
  const expire = useRef(props.onExpire);
  expire.current = props.onExpire;
  const timers = useRef<BannerTimers | null>(null);
  if (!timers.current) timers.current = new BannerTimers(BANNER_MS, (id) => expire.current(id));

  useEffect(() => {
    setEntries((shown) => reconcileBanners(shown, props.notices));
    timers.current!.sync(props.notices.map((n) => n.noticeId));
  }, [props.notices]);

  useEffect(() => {
    if (!entries.some((e) => e.leaving)) return;
    const t = setTimeout(() => setEntries((list) => list.filter((e) => !e.leaving)), BANNER_LEAVE_MS);
    return () => clearTimeout(t);
  }, [entries]);

  useEffect(() => {
    const t = timers.current!;
    const release = () => t.releaseAll();
    window.addEventListener("blur", release);
    return () => {
      window.removeEventListener("blur", release);
      t.dispose();
    };
  }, []);

  // Banners that move slide from where they were.
  const slots = useRef(new Map<string, HTMLElement>());
  const tops = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    const reduced = typeof matchMedia !== "undefined" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    const next = new Map<string, number>();
    for (const [id, el] of slots.current) {
      const top = el.offsetTop;
      next.set(id, top);
      const before = tops.current.get(id);
      if (!reduced && before !== undefined && before !== top && el.animate) {
        el.animate([{ transform: `translateY(${before - top}px)` }, { transform: "none" }], {
          duration: 420,
          easing: getComputedStyle(el).getPropertyValue("--ease-out-soft").trim() || "ease-out",
        });
      }
    }
    tops.current = next;
  }, [entries]);

  if (entries.length === 0) return null;
  return (
    <div className="completion-notice-stack">
      {entries.map(({ notice, leaving }) => {
        const duration = notice.body ? "" : noticeDuration(notice.startedAt, notice.finishedAt);
        const hold = (e: React.PointerEvent) => {
          timers.current!.hold(notice.noticeId, e.pointerId);
          const up = (u: PointerEvent) => {
            if (u.pointerId !== e.pointerId) return;
            window.removeEventListener("pointerup", up, true);
            window.removeEventListener("pointercancel", up, true);
            timers.current!.release(notice.noticeId, e.pointerId);
          };
          window.addEventListener("pointerup", up, true);
          window.addEventListener("pointercancel", up, true);
        };
        return (
          <div
            key={notice.noticeId}
            className="completion-notice-slot"
            data-notice-id={notice.noticeId}
            ref={(el) => {
              if (el) slots.current.set(notice.noticeId, el);
              else slots.current.delete(notice.noticeId);
            }}
          >
            <div className={`completion-notice${leaving ? " is-exiting" : ""}`} role="status" onPointerDown={hold}>
              <button
                type="button"
                className="completion-notice-main"
                disabled={leaving}
                onClick={() => props.onOpen(notice)}
              >
                <span className="completion-notice-icon" aria-hidden="true">
                  ✓
                </span>
                <span className="completion-notice-text">
                  <strong>{noticeTitle(notice, props.state)}</strong>
                  <span>{noticeBody(notice)}</span>
                  {duration && <span className="completion-notice-duration">{duration}</span>}
                </span>
              </button>
              <button
                type="button"
                className="completion-notice-seen"
                aria-label="Mark tab as seen"
                title="Mark as seen"
                disabled={leaving}
                onClick={() => props.onSeen(notice)}
              >
                ◉
              </button>
              <button
                type="button"
                className="completion-notice-dismiss"
                aria-label="Dismiss completion notice"
                title="Dismiss"
                disabled={leaving}
                onClick={() => props.onDismiss(notice)}
              >
                ×
              </button>
            </div>
          </div>
        );
      })}
    </div>
  );
}
