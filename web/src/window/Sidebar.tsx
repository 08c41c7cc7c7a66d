// The project sidebar: one row per project (with the projects that just left,
// fading out at their old places), drag to reorder, and the project menu.

import { useEffect, useRef, useState } from "react";
import type { QuorvaneBridge } from "../bridge/bridge";
import type { DesktopState, Project, TerminalSession } from "../bridge/types";
import { Menu, MenuItem, MenuSeparator } from "./Menu";
import type { OpenDialog } from "./Chrome";
import { badgeText, unseenRunsText } from "./notices";
import {
  dragShift,
  dragTarget,
  dropReorders,
  isPathMissing,
  mergeLeaving,
  moveInList,
  projectSummary,
  saveToggle,
  type LeavingProject,
  type RowDrag,
} from "./projects";

interface DragState extends RowDrag {
  projectId: string;
  pointerId: number;
  startY: number;
}

export function Sidebar(props: {
  bridge: QuorvaneBridge;
  state: DesktopState;
  projects: Project[];
  leaving: LeavingProject[];
  unseen: Map<string, number>;
  activityOf: (s: TerminalSession) => string;
  onReorder: (ids: string[]) => void;
  onNewTerminal: (projectId: string) => void;
  onCloseAll: (projectId: string) => void;
  openDialog: OpenDialog;
}) {
  const { bridge, state, projects } = props;
  const [drag, setDrag] = useState<DragState | null>(null);
  const [reordering, setReordering] = useState(false);
  const [menu, setMenu] = useState<{ projectId: string; x: number; y: number } | null>(null);
  const rows = useRef(new Map<string, HTMLElement>());
  const firewall = state.firewall as { port?: number } | undefined;
  const host = state.host as { name?: string } | undefined;

  const menuProject = menu ? projects.find((p) => p.id === menu.projectId) : undefined;
  useEffect(() => {
    if (menu && !menuProject) setMenu(null);
  }, [menu, menuProject]);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("resize", close);
    return () => window.removeEventListener("resize", close);
  }, [menu]);

  const startDrag = (e: React.PointerEvent, projectId: string) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const centres: number[] = [];
    for (const p of projects) {
      const r = rows.current.get(p.id)?.getBoundingClientRect();
      if (!r || r.height === 0) return;
      centres.push(r.top + r.height / 2);
    }
    const index = projects.findIndex((p) => p.id === projectId);
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setDrag({
      projectId,
      pointerId: e.pointerId,
      startY: e.clientY,
      committed: true,
      moved: false,
      startIndex: index,
      targetIndex: index,
      offset: 0,
      centres,
    });
  };
  const moveDrag = (e: React.PointerEvent) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const offset = e.clientY - drag.startY;
    const moved = drag.moved || Math.abs(offset) > 4;
    setDrag({
      ...drag,
      offset,
      moved,
      targetIndex: moved ? dragTarget(drag.centres, drag.startIndex, offset) : drag.startIndex,
    });
  };
  const endDrag = (e: React.PointerEvent, cancelled: boolean) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    setDrag(null);
    if (cancelled || !dropReorders(drag)) return;
    const ids = moveInList(
      projects.map((p) => p.id),
      drag.startIndex,
      drag.targetIndex,
    );
    setReordering(true);
    requestAnimationFrame(() => setReordering(false));
    props.onReorder(ids);
  };

  const listed = mergeLeaving(projects, props.leaving);
  return (
    <aside className="sidebar" aria-label="Projects">
      <div className="sidebar-heading">
        <span>Projects</span>
        <button
          type="button"
          className="icon-button"
          title="Add project folder"
          aria-label="Add project folder"
          onClick={() => bridge.createProject().catch(() => undefined)}
        >
          +
        </button>
      </div>
      <div className={`project-list${reordering ? " is-reordering" : ""}${drag?.moved ? " is-dragging" : ""}`}>
        {listed.map((item) => {
          if (item.kind === "leaving") {
            return (
              <div key={"leaving-" + item.entry.project.id} className="project-row is-leaving" aria-hidden="true">
                <span className="project-name">{String(item.entry.project.name ?? "")}</span>
                <span className="project-label">{item.entry.label}</span>
              </div>
            );
          }
          const p = item.project;
          const index = projects.indexOf(p);
          const summary = projectSummary(state.sessions, { projectId: p.id, activity: props.activityOf });
          const unseen = props.unseen.get(p.id) ?? 0;
          const save = saveToggle(p.persistent === true);
          const missing = isPathMissing(p);
          const name = String(p.name ?? "");
          const shift = drag ? dragShift(drag, index) : 0;
          const classes = [
            "project-row",
            p.id === state.currentProjectId && "is-active",
            drag?.projectId === p.id && "is-dragged",
            menu?.projectId === p.id && "has-menu",
            missing && "is-missing",
            unseen > 0 && "has-unseen",
          ]
            .filter(Boolean)
            .join(" ");
          const open = () => bridge.openProject(p.id).catch(() => undefined);
          return (
            <div
              key={p.id}
              ref={(el) => {
                if (el) rows.current.set(p.id, el);
                else rows.current.delete(p.id);
              }}
              className={classes}
              data-project-id={p.id}
              data-saved={p.persistent === true ? "" : undefined}
              role="button"
              tabIndex={0}
              style={shift ? { transform: `translateY(${shift}px)` } : undefined}
              onClick={(e) => {
                if ((e.target as Element).closest(".project-actions")) return;
                void open();
              }}
              onKeyDown={(e) => {
                if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
                e.preventDefault();
                void open();
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ projectId: p.id, x: e.clientX, y: e.clientY });
              }}
            >
              <span className="project-icon" aria-hidden={unseen === 0}>
                ▢
                {unseen > 0 && (
                  <span className="project-badge" title={unseenRunsText(unseen)}>
                    {badgeText(unseen)}
                  </span>
                )}
              </span>
              <span className="project-text">
                <span className="project-name" title={name}>
                  {name}
                </span>
                <span className={`project-label${summary.active > 0 ? " is-active" : ""}`}>{summary.label}</span>
              </span>
              {missing && (
                <span className="project-warning" title="This project's folder no longer exists">
                  ⚠
                </span>
              )}
              <span className="project-actions">
                <button
                  type="button"
                  className="drag-handle"
                  aria-label={`Reorder ${name}`}
                  title="Drag to reorder"
                  onPointerDown={(e) => startDrag(e, p.id)}
                  onPointerMove={moveDrag}
                  onPointerUp={(e) => endDrag(e, false)}
                  onPointerCancel={(e) => endDrag(e, true)}
                  onClick={(e) => e.stopPropagation()}
                >
                  ⠿
                </button>
                <button
                  type="button"
                  className="icon-button"
                  title={`Rename ${name}`}
                  onClick={() => props.openDialog("rename", p.id)}
                >
                  ✎
                </button>
                <button
                  type="button"
                  className="icon-button"
                  title={save.tooltip}
                  onClick={() => bridge.setProjectPersistent(p.id, save.next).catch(() => undefined)}
                >
                  {p.persistent === true ? "★" : "☆"}
                </button>
              </span>
            </div>
          );
        })}
      </div>
      <button type="button" className="sidebar-add" onClick={() => bridge.createProject().catch(() => undefined)}>
        Add project folder
      </button>
      <div className="sidebar-footer">
        <span className="host-name">{host?.name ?? ""}</span>
        <span className="host-port">Port {firewall?.port ?? 47831}</span>
      </div>
      {menu && menuProject && (
        <ProjectMenu
          project={menuProject}
          at={menu}
          sessions={state.sessions.filter((s) => s.projectId === menuProject.id)}
          onClose={() => setMenu(null)}
          bridge={bridge}
          onNewTerminal={props.onNewTerminal}
          onCloseAll={props.onCloseAll}
          openDialog={props.openDialog}
        />
      )}
    </aside>
  );
}

function ProjectMenu(props: {
  project: Project;
  at: { x: number; y: number };
  sessions: TerminalSession[];
  onClose: () => void;
  bridge: QuorvaneBridge;
  onNewTerminal: (projectId: string) => void;
  onCloseAll: (projectId: string) => void;
  openDialog: OpenDialog;
}) {
  const { project, bridge } = props;
  const name = String(project.name ?? "");
  const path = String(project.path ?? "");
  const save = saveToggle(project.persistent === true);
  const n = props.sessions.length;
  const act = (f: () => void) => () => {
    props.onClose();
    f();
  };
  return (
    <Menu
      label={`${name} actions`}
      className="project-menu"
      at={props.at}
      limits={{ right: 276, top: 8, bottom: 280 }}
      onClose={props.onClose}
    >
      <div className="chrome-menu-heading">
        <strong>{name}</strong>
        <span>{path}</span>
      </div>
      <MenuItem title={path} onSelect={act(() => bridge.openProjectFolder(project.id).catch(() => undefined))}>
        Open directory
      </MenuItem>
      <MenuItem onSelect={act(() => props.onNewTerminal(project.id))}>New terminal</MenuItem>
      <MenuItem onSelect={act(() => props.openDialog("rename", project.id))}>Rename…</MenuItem>
      <MenuItem onSelect={act(() => bridge.setProjectPersistent(project.id, save.next).catch(() => undefined))}>
        {save.menu}
      </MenuItem>
      <MenuItem title={path} onSelect={act(() => bridge.copyText(path).catch(() => undefined))}>
        Copy folder path
      </MenuItem>
      <MenuSeparator />
      <MenuItem danger disabled={n === 0} onSelect={act(() => props.onCloseAll(project.id))}>
        {n === 0 ? "No open sessions" : n === 1 ? "Close 1 session" : `Close all ${n} sessions`}
      </MenuItem>
    </Menu>
  );
}
