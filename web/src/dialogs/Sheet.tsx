// A dialog sheet over a backdrop: a press on the backdrop or Escape closes it
// unless the dialog is busy.

import { useEffect, type ReactNode } from "react";

export function Sheet(props: {
  label: string;
  className?: string;
  busy?: boolean;
  onClose: () => void;
  children: ReactNode;
}) {
  const { busy, onClose } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // Consumed even while busy: the window would otherwise take the same
      // Escape as "close the dialog" and drop a save in flight.
      e.preventDefault();
      e.stopPropagation();
      if (!busy) onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [busy, onClose]);
  return (
    <div
      className="modal-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget && !busy) onClose();
      }}
    >
      <div className={`modal ${props.className ?? ""}`} role="dialog" aria-modal="true" aria-label={props.label}>
        <button
          type="button"
          className="modal-close"
          aria-label="Close"
          title="Close"
          disabled={busy}
          onClick={onClose}
        >
          ✕
        </button>
        {props.children}
      </div>
    </div>
  );
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : "";
}
