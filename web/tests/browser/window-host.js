// The host's side of the window's chrome, added to the stand-in host: tabs
// made and closed, orders kept, running programs, preferences and the host
// connection. Everything is a plain change of __fake.state followed by the
// "desktop-state" event, as the host broadcasts.
(() => {
  const fake = window.__fake;
  let counter = 0;
  fake.programs = {}; // session id -> running program names
  fake.connection = { state: "connected", dontAsk: false };
  fake.migrateFailures = 0;
  fake.broadcast = () => fake.emit("desktop-state", fake.state);
  Object.assign(fake.handlers, {
    host_connection: async () => fake.connection,
    create_session: async (a) => {
      const id = "new-" + ++counter;
      fake.session(id, a.cols ?? 80, a.rows ?? 24);
      const s = { id, projectId: a.projectId, title: "shell " + counter, status: "running", cwd: "/home/dev" };
      fake.state = { ...fake.state, sessions: [...fake.state.sessions, s] };
      fake.broadcast();
      return s;
    },
    close_session: async (a) => {
      fake.state = { ...fake.state, sessions: fake.state.sessions.filter((s) => s.id !== a.sessionId) };
      fake.broadcast();
      return null;
    },
    session_running_programs: async (a) => fake.programs[a.sessionId] ?? [],
    reorder_sessions: async (a) => {
      // A host busy elsewhere: the reorder is taken once the test lets it.
      if (fake.sessionOrderHold) await fake.sessionOrderHold;
      const rank = (id) => a.sessionIds.indexOf(id);
      const mine = fake.state.sessions
        .filter((s) => s.projectId === a.projectId)
        .sort((x, y) => rank(x.id) - rank(y.id));
      const others = fake.state.sessions.filter((s) => s.projectId !== a.projectId);
      fake.state = { ...fake.state, sessions: [...others, ...mine] };
      fake.broadcast();
      return null;
    },
    reorder_projects: async (a) => {
      const rank = (id) => a.projectIds.indexOf(id);
      fake.state = { ...fake.state, projects: [...fake.state.projects].sort((x, y) => rank(x.id) - rank(y.id)) };
      if (fake.reorderEchoDelay) await new Promise((r) => setTimeout(r, fake.reorderEchoDelay));
      fake.broadcast();
      return null;
    },
    open_project: async (a) => {
      fake.state = { ...fake.state, currentProjectId: a.projectId, currentProjectOrigin: "user" };
      fake.broadcast();
      return null;
    },
    migrate_desktop_prefs: async (a) => {
      if (fake.migrateFailures > 0) {
        fake.migrateFailures -= 1;
        throw "The state file could not be written.";
      }
      fake.state = { ...fake.state, desktopPrefs: { ...a.prefs, migrated: true } };
      fake.broadcast();
      return null;
    },
    window_is_maximized: async () => false,
    window_is_fullscreen: async () => fake.fullscreen === true,
    window_set_fullscreen: async (a) => {
      fake.fullscreen = a.fullscreen;
      return null;
    },
  });
})();
