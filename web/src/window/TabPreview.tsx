// The card shown while hovering a tab that is not on screen: its title,
// folder, status and the last rows of its screen, rebuilt twice a second.

import { useEffect, useRef, useState } from "react";
import {
  previewAllowed,
  previewDelay,
  previewHeight,
  previewPlacement,
  previewRows,
  samePreview,
  type Preview,
} from "../terminal/preview";

export interface Hover {
  sessionId: string;
  anchor: HTMLElement;
}

const CARD_WIDTH = 300;

export function TabPreview(props: {
  hover: Hover | null;
  title: (id: string) => string;
  cwd: (id: string) => string;
  status: (id: string) => string;
  provider: (id: string) => (() => Preview) | undefined;
  blocked: (id: string) => boolean;
}) {
  const [shown, setShown] = useState<{ id: string; preview: Preview | null; anchor: DOMRect } | null>(null);
  const hiddenAt = useRef<number | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const shownRef = useRef(shown);
  shownRef.current = shown;

  const id = props.hover?.sessionId ?? null;
  const blocked = id !== null && props.blocked(id);
  useEffect(() => {
    const hide = () => {
      if (shownRef.current) hiddenAt.current = performance.now();
      setShown(null);
    };
    if (!id || blocked) {
      hide();
      return;
    }
    const build = () => {
      const p = latest.current;
      const anchor = p.hover?.anchor.getBoundingClientRect();
      if (!anchor) return;
      const preview = p.provider(id)?.() ?? null;
      setShown((s) =>
        s && s.id === id && samePreview(s.preview, preview) && s.anchor.left === anchor.left
          ? s
          : { id, preview, anchor },
      );
    };
    const delay = previewDelay(shownRef.current !== null, hiddenAt.current, performance.now());
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      build();
      every = setInterval(build, 500);
    }, delay);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [id, blocked]);

  if (!shown) return null;
  const rows = previewRows(shown.preview?.rows ?? []);
  const height = previewHeight(rows.length);
  const at = previewPlacement(shown.anchor, CARD_WIDTH, height, {
    width: window.innerWidth,
    height: window.innerHeight,
  });
  return (
    <div
      className="tab-preview"
      role="tooltip"
      style={{ left: at.left, top: at.top, width: CARD_WIDTH, minHeight: height }}
    >
      <strong className="tab-preview-title">{props.title(shown.id)}</strong>
      <span className="tab-preview-cwd">{props.cwd(shown.id)}</span>
      <span className="tab-preview-status">{props.status(shown.id)}</span>
      <div className="tab-preview-screen" style={{ background: shown.preview?.background }}>
        {rows.length === 0 ? (
          <span className="tab-preview-empty">No output yet</span>
        ) : (
          rows.map((row, i) => (
            <div key={i} className="tab-preview-row">
              {row.map((run, j) => (
                <span
                  key={j}
                  style={{
                    color: run.fg,
                    background: run.bg,
                    fontWeight: run.bold ? 700 : undefined,
                    opacity: run.dim ? 0.6 : undefined,
                    fontStyle: run.italic ? "italic" : undefined,
                    textDecoration: run.underline ? "underline" : undefined,
                  }}
                >
                  {run.text}
                </span>
              ))}
            </div>
          ))
        )}
      </div>
    </div>
  );
}

export { previewAllowed };
