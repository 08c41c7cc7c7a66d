// The React face of a terminal pane: one pane per session id, kept for the
// life of the component; property changes are handed to it.

import { useEffect, useRef } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import { TerminalPane, type PaneProps } from "./pane";

export interface TerminalViewProps extends PaneProps {
  bridge: QuorvaneBridge;
}

export function TerminalView(props: TerminalViewProps) {
  const ref = useRef<HTMLDivElement>(null);
  const pane = useRef<TerminalPane | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const { bridge, ...paneProps } = latest.current;
    const created = new TerminalPane(ref.current!, paneProps, { bridge });
    pane.current = created;
    return () => {
      pane.current = null;
      created.dispose();
    };
  }, [props.sessionId]);

  useEffect(() => {
    const { bridge: _bridge, ...paneProps } = props;
    pane.current?.update(paneProps);
  });

  return (
    <div
      ref={ref}
      className={`terminal-pane${props.visible ? " is-visible" : ""}${props.active ? " is-active" : ""}`}
      data-session-id={props.sessionId}
    />
  );
}
