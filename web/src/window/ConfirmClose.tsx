// The question before closing tabs whose programs still run. `useCloseConfirm`
// gives an async `confirm(sessions)` and the dialog to render.

import { useCallback, useEffect, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState, TerminalSession } from "../bridge/types";
import { closeConfirmTexts, confirmCloseEnabled, uniquePrograms } from "./projects";

interface Pending {
  programs: string[];
  tabs: number;
  answer: (yes: boolean) => void;
}

export function useCloseConfirm(bridge: QuorvaneBridge, state: DesktopState | null) {
  const [pending, setPending] = useState<Pending | null>(null);
  const pendingRef = useRef<Pending | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  const confirm = useCallback(
    async (sessions: readonly TerminalSession[]): Promise<boolean> => {
      if (!confirmCloseEnabled(stateRef.current)) return true;
      const running = sessions.filter((s) => s.status === "running" || s.status === undefined);
      let lists: string[][];
      try {
        lists = await Promise.all(
          running.map(async (s) => {
            const names = await bridge.sessionRunningPrograms(s.id);
            return Array.isArray(names) ? names.filter((n): n is string => typeof n === "string") : [];
          }),
        );
      } catch {
        return true;
      }
      const programs = uniquePrograms(lists);
      if (programs.length === 0) return true;
      pendingRef.current?.answer(false);
      return new Promise<boolean>((resolve) => {
        const entry: Pending = {
          programs,
          tabs: sessions.length,
          answer: (yes) => {
            if (pendingRef.current === entry) {
              pendingRef.current = null;
              setPending(null);
            }
            resolve(yes);
          },
        };
        pendingRef.current = entry;
        setPending(entry);
      });
    },
    [bridge],
  );

  useEffect(() => () => pendingRef.current?.answer(false), []);

  const dialog = pending ? <CloseConfirmDialog pending={pending} /> : null;
  return { confirm, dialog, open: pending !== null };
}

function CloseConfirmDialog({ pending }: { pending: Pending }) {
  const texts = closeConfirmTexts(pending.programs, pending.tabs);
  const terminate = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    terminate.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      pending.answer(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [pending]);
  return (
    <div className="dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && pending.answer(false)}>
      <div className="dialog close-confirm" role="alertdialog" aria-modal="true" aria-labelledby="close-confirm-title">
        <button type="button" className="dialog-close" aria-label="Cancel" onClick={() => pending.answer(false)}>
          ×
        </button>
        <h2 id="close-confirm-title">{texts.title}</h2>
        <p>{texts.text}</p>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={() => pending.answer(false)}>
            {texts.cancel}
          </button>
          <button ref={terminate} type="button" className="button is-danger" onClick={() => pending.answer(true)}>
            {texts.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
