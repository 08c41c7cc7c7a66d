// The host's central object: one per host process, built once by
// `Core::create` from the loaded store and the desktop link, shared by every
// thread of the host. Its methods are the host's operations, one file per
// area in this folder.
//
// Locks, in the only order in which two may be held together (see
// docs/architecture.md): "keeper launch" before "pty client"; "desktop state"
// is held for short, non-blocking stretches and never while the keeper is
// asked anything, a window is driven or a client is sent to; "remote clients"
// is never taken while "desktop state" is held (what one holds is copied,
// the lock released, then the other taken); "pty client", "resume batch",
// "presence cache", "viewing cache", "bridge state", "gate", "overlay",
// "firewall status", "keep-awake state", "bell sound state", "notice outbox"
// and "notice recalls" are leaves, as are the windows' own locks
// (windows/windows.hpp). The gate's launch lock is held across a whole launch
// of the gate and comes before "desktop state", "remote clients" and "gate".
// Otherwise no thread holds a lock while it waits on a channel, a child, a
// window or the keeper.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/core/clients.hpp"
#include "host/core/clock.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/session.hpp"
#include "host/core/session_records.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/gate/identity.hpp"
#include "host/gate_files/gate_files.hpp"
#include "host/local_messages/local_messages.hpp"
#include "host/messages/server_message.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/models/desktop_events.hpp"
#include "shared/models/desktop_state.hpp"
#include "shared/models/pairing.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"

namespace messages::client {
struct Auth;
struct Pair;
}  // namespace messages::client

namespace core {

namespace account {
class Account;
}
namespace awake {
class KeepAwake;
}
namespace bridges {
class Bridges;
}
namespace file_panel {
class FilePanel;
}
namespace launchers {
class Launchers;
}
namespace notices {
class Notices;
}
namespace preferences {
class Preferences;
}
namespace projects {
class Projects;
}
namespace pushes {
class Pushes;
}
namespace remote_access {
class RemoteAccess;
}
namespace switches {
class Switches;
}
namespace windows {
class Windows;
}

class Core;

// The host state behind "desktop state".
struct Inner {
  explicit Inner(store::DesktopStore store) : store(std::move(store)) {}

  store::DesktopStore store;
  // Projects that exist while a session or window needs them; never stored.
  std::unordered_map<std::string, models::Project> temporary_projects;
  // Project ids, persistent and temporary, in the user's order.
  std::vector<std::string> project_order;
  // ---- Sessions: the count of interactions stamped on tabs ----
  std::uint64_t interactions = 0;
  std::unordered_map<std::string, ManagedSession> sessions;
  std::vector<std::string> session_order;  // session ids in tab order
  // project id -> its remembered selected session.
  std::unordered_map<std::string, std::string> selected_sessions;
  std::vector<models::ShellProfile> profiles;  // found at start
  // Open pairing windows: one-time token -> expiry in Unix milliseconds.
  std::map<std::string, std::int64_t> pairing_grants;

  // The session order's ids that exist, then the other sessions by
  // createdAt, then id.
  std::vector<std::string> ordered_session_ids() const;
  void pin_project(std::string id);

  // ---- Windows and the state they are shown ----
  windows::WindowClients windows;

  // The fields both snapshot builders share, from the online devices and
  // the port-bridge statuses copied before the lock was taken.
  models::HostSnapshot snapshot_fields(
      const std::set<std::string>& online,
      std::map<std::string, std::vector<models::PortBridgeStatus>> bridges) const;
  // Per remote viewer, the sessions it views, in tab order.
  std::map<std::string, std::vector<std::string>> viewing_session_ids() const;
};

// What the activity sweep asks of one session's processes and what it finds.
struct ProcessQuery {
  std::uint32_t pid = 0;
  std::optional<std::chrono::system_clock::time_point> since;  // the last prompt
};
struct ProcessFacts {
  std::uint8_t shell_child = 0;  // process_tree::ShellChildState
  bool has_info = false;         // the process record could be read
};
ProcessFacts inspect_process_tree(const ProcessQuery& query);

// What the tests and the embedding entry may change about where the keeper
// comes from; defaults are the running executable and the support folder.
struct CoreOptions {
  std::function<base::Result<pty_client::PtyClient::LaunchFrom>()> keeper_launch_from;
  // The shells offered; none means the shells of this computer.
  std::optional<std::vector<models::ShellProfile>> profiles;
  // Whether a linked keeper runs an earlier build and has nothing to keep
  // (it is then retired); tests run a keeper of another executable than
  // themselves and keep it.
  std::function<bool(pty_client::PtyClient&)> idle_and_outdated =
      [](pty_client::PtyClient& client) { return client.idle_and_outdated(); };
  // The time and the periodic threads' waits.
  std::shared_ptr<Clock> clock = system_clock();
  // Reads what runs in a session (its shell's children and its process
  // record) for the activity sweep, with no lock held. A read of /proc may
  // block (a process stuck on a hung mount), so only the sweep waits on it.
  std::function<ProcessFacts(const ProcessQuery&)> inspect_process = inspect_process_tree;
  // Whether "presence", "vp-watch" and "act-watch" run, and with them
  // "notice-watch" unless `notice_watch` is off.
  bool sweeps = true;
  // Runs with no lock held after a pairing or sign-in has passed its checks
  // and before its client is admitted (a test holds it there to let a
  // revocation land in between).
  std::function<void(const std::string& client_id)> before_admission;
  bool notice_watch = true;
  // A PEM file of trust anchors for the account service (its device
  // registry, binding and push relay) used instead of the system's store (a
  // test's double); empty for the system's store.
  std::string account_ca_file;
  // Reads a text a command-line client sent that is none of its own
  // messages as a client message: the client commands' intake, which Core
  // does not call itself. Handed over when the host is wired; none drops
  // such texts.
  std::function<void(Core& core, const std::string& client_id, const std::string& text)>
      client_intake;
};

// Arguments of a new session.
struct SpawnRequest {
  std::string project_id;
  models::ShellProfile profile;
  std::string folder;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size;  // (cols, rows)
  // Output shown before the program's own, replayed as if it had printed
  // it (a reopened session's old screen).
  std::optional<std::string> prelude;
};

// A grid as (cols, rows).
using GridSize = std::pair<std::uint16_t, std::uint16_t>;

// A replay with where the older kept output begins, when it reaches back
// before the replay.
struct SessionBufferReply {
  SessionReplay replay;
  std::optional<std::uint64_t> history_start;
};

// A session's output as a viewer replays it.
struct SessionBuffer {
  std::string text;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::vector<grid_epochs::GridEpoch> grids;
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  // Builds Core and starts what it runs. Fails only when a thread cannot be
  // started.
  static base::Result<std::shared_ptr<Core>> create(std::shared_ptr<DesktopLink> link,
                                                    store::DesktopStore store,
                                                    CoreOptions options = {});

  // Brings the terminals back (adopts the keeper's sessions), picks the
  // start-up project and starts the upkeep threads. Once, before clients.
  base::Result<void> initialize();

  // Ends what Core runs: the keeper's sessions (unless handed off), the
  // host's own sessions. Core stays usable over emptied state. After a
  // hand-off it returns once the keeper link has carried what the sessions
  // still held (their input, the metas, "handoffReady") and closed, or after
  // `handed_off_flush_limit`: the process may end as soon as it returns.
  // Last, it waits (at most `session_consumers_limit`) for the sessions'
  // consumer threads to end, so that none outlives it holding `Core`.
  void shutdown();
  void mark_user_exit();
  void set_exiting() { exiting_.store(true); }
  bool exiting() const { return exiting_.load(); }
  // A host in another session takes over: the sessions end with this host
  // and the main loop is asked to end. The caller logs why.
  void end_for_takeover();
  // Hands every session to the keeper and ends the main loop.
  void hand_off_for_update();

  // Sessions.
  base::Result<models::TerminalSession> spawn_session(SpawnRequest request);
  // Offers input to the session's writer; false when there is no such
  // session or its writer is full or gone (the block is dropped).
  bool write_input(const std::string& id, std::string bytes);
  base::Result<void> resize_session(const std::string& id, std::uint16_t cols, std::uint16_t rows);
  // Removes the session and ends its process; false when it did not exist.
  bool close_session(const std::string& id);
  std::vector<models::TerminalSession> list_sessions();
  std::optional<SessionBuffer> session_buffer(const std::string& id);
  // Shows session output in window `label` from now on.
  void subscribe_window(const std::string& label, const std::string& session_id);

  // The output handler: one optimised chunk of a session's output.
  void on_terminal_data(const std::string& id, std::string text);
  void record_grid_change(const std::string& id, std::uint16_t cols, std::uint16_t rows);
  void on_session_exit(const std::string& id, std::uint32_t code);

  // ---- Sessions: tabs, viewers, launchers, projects, files, records ----
  // Tabs. Each takes "desktop state" for its own steps only.
  base::Result<models::TerminalSession> create_session(const std::string& project_id,
                                                       const std::optional<std::string>& shell_id,
                                                       std::optional<GridSize> size);
  // In the project covering the folder ("~" expanded), made a temporary
  // project when none does.
  base::Result<models::TerminalSession> open_terminal_at_path(
      const std::string& path, const std::optional<std::string>& shell_id,
      std::optional<GridSize> size);
  base::Result<void> guard_missing_folder(const models::Project& project);
  base::Result<models::TerminalSession> rename_session(const std::string& id,
                                                       const std::string& title);
  base::Result<void> reorder_project_sessions(const std::string& project_id,
                                              const std::vector<std::string>& ids);
  std::optional<std::string> session_cwd(const std::string& id);
  std::vector<std::string> session_running_programs(const std::string& id);
  void note_replayed_grid(const std::string& id, std::uint16_t cols, std::uint16_t rows);

  // Viewers, input and sizes.
  std::string viewer_key(const std::string& client_id);
  base::Result<models::SessionSnapshot> attach_window_session(
      const std::string& label, const std::string& id, std::uint16_t cols, std::uint16_t rows,
      bool claim, const std::optional<ResumePoint>& resume);
  void detach_window_session(const std::string& label, const std::string& id);
  // A hidden pane gives up its size; the window still follows the session.
  void release_window_viewport(const std::string& label, const std::string& id);
  void attach_remote_viewer(const std::string& client_id, const std::string& id, std::uint16_t cols,
                            std::uint16_t rows, bool claim);
  void detach_remote_viewer(const std::string& client_id, const std::string& id);
  void request_viewport(const std::string& id, std::uint16_t cols, std::uint16_t rows,
                        const TerminalController& controller, bool claim);
  void resize_desktop_session(const std::string& label, const std::string& id, std::uint16_t cols,
                              std::uint16_t rows, bool claim);
  void resize_remote_viewer(const std::string& client_id, const std::string& id, std::uint16_t cols,
                            std::uint16_t rows, bool claim);
  void write_desktop_session(const std::string& label, const std::string& id, std::string bytes,
                             std::optional<GridSize> size);
  void write_remote_input(const std::string& client_id, const std::string& id, std::string bytes,
                          std::optional<GridSize> size);
  // Input from a viewer: typing with a pane size claims the session's size.
  void write_session_input(const std::string& id, std::string bytes,
                           const TerminalController& controller, std::optional<GridSize> hint);
  // The bytes a paste of `text` writes: line ends as carriage returns, no
  // paste markers of its own, wrapped in them when the program asked.
  std::string paste_input(const std::string& id, std::string_view text);
  SessionBufferReply session_buffer(const std::string& id, const std::optional<ResumePoint>& resume,
                                    bool inline_view);
  messages::ServerMessage session_buffer_message(const std::string& request_id,
                                                 const std::string& id,
                                                 const std::optional<ResumePoint>& resume,
                                                 bool inline_view);
  base::Result<messages::ServerMessage> session_history(const std::string& request_id,
                                                        const std::string& id);

  // The user's saved launchers (launchers/launchers.hpp).
  launchers::Launchers& launchers() { return *launchers_; }

  // The user's projects (projects/projects.hpp).
  projects::Projects& projects() { return *projects_; }

  // The files panel's operations (file_panel/file_panel.hpp).
  file_panel::FilePanel& file_panel() { return *file_panel_; }

  // Session records.
  std::vector<SessionRecord> session_records();
  // Writes the records file; never fails aloud. Nothing after the user quit.
  void save_session_records();
  // The "session-records" thread: a save every 10 s until Core is exiting.
  void spawn_session_record_saver();
  // Opens a session for every record; the projects of those reopened, each
  // once, in order of first use.
  std::vector<std::string> reopen_recorded_sessions();
  // ---- end of sessions ----

  // ---- Terminal stream: the output handler's fan-out, cd-follow, notices ----
  // The tab follows its shell into `directory` (titles_folders.hpp); with
  // no lock held.
  void cd_follow(const std::string& session_id, const std::string& directory);
  // ---- end of terminal stream ----

  // The keeper client for a new session: connecting to a running keeper or
  // launching one; none when no keeper can be reached.
  std::shared_ptr<pty_client::PtyClient> retire_idle_host();
  void install_keeper_hooks(const std::shared_ptr<pty_client::PtyClient>& client);
  std::shared_ptr<pty_client::PtyClient> keeper_client();
  void sync_hosted_metas(const std::shared_ptr<pty_client::PtyClient>& client);

  std::optional<std::vector<std::string>> resume_pending();
  void note_session_resumed(const std::string& id);

  // State queries (each takes "desktop state" itself).
  std::pair<std::size_t, std::size_t> session_counts();
  std::size_t local_terminal_count();
  // Copies of what the state file holds (stored_reads.cpp): the settings,
  // the host's id and name, and the paired devices, each marked online when
  // a client of it was active in the last two minutes (found before
  // "desktop state" is taken).
  store::Settings stored_settings();
  store::StoredHost stored_host();
  std::vector<models::AuthorizedDevice> paired_devices();

  // ---- Windows, window state and broadcasts ----
  // The desktop application's windows: the registry's operations, opening
  // and surfacing windows, the dock.
  windows::Windows& windows() { return *windows_; }
  // The state to every registered window, a snapshot to every client with
  // a device.
  void broadcast();
  models::HostSnapshot snapshot();
  models::DesktopState state_for_window(const std::string& label);
  // Devices with a client active within the last two minutes.
  std::set<std::string> online_device_ids();
  // Single changes of a session, to whoever shows it.
  void broadcast_grid_change(const std::string& session_id, grid_epochs::GridEpoch grid);
  void broadcast_taskbar(const std::string& session_id, models::TaskbarProgress taskbar,
                         const std::string& since);
  void broadcast_activity(const std::string& session_id, models::SessionActivity activity,
                          const std::string& since);
  void broadcast_completion(const std::string& session_id, const std::string& project_id,
                            const std::string& title, const std::string& started_at,
                            const std::string& finished_at);
  // The settings that are not switches, and the window's preferences
  // (preferences/preferences.hpp).
  preferences::Preferences& preferences() { return *preferences_; }
  // Terminal settings that take effect at once.
  // The "lock-watch" and "main-ping" threads, once per process.
  void start_sync_debug_threads();
  // One pass of each periodic sweep.
  void refresh_presence();
  void sweep_viewports();
  void sweep_session_activity();
  // ---- Notices for devices (the notice outbox) and the push worker ----
  // The notice outbox, the recalls and the desktop's notices.
  notices::Notices& notices() { return *notices_; }
  // The push worker, its channel and the devices' push data.
  pushes::Pushes& pushes() { return *pushes_; }
  void set_system_prefers_dark(bool dark) { system_dark_.store(dark); }
  awake::KeepAwake& keep_awake() { return *keep_awake_; }
  Clock& clock() { return *clock_; }
  // ---- end of windows, window state and broadcasts ----

  // ---- Clients (the registry under "remote clients") ----
  void add_client(const std::string& client_id, RemoteClient client);
  void remove_client(const std::string& client_id);
  // Serialises the message once and queues it for the client; an unknown
  // client is skipped.
  void send_to_client(const std::string& client_id, const messages::ServerMessage& message);
  void send_text_to_client(const std::string& client_id, std::string text);
  std::optional<std::string> client_device_id(const std::string& client_id);
  // An "error" reply to the client alone.
  void send_error(const std::string& client_id, std::optional<std::string> request_id,
                  std::string code, std::string message);
  // The client sent something: its last activity is now.
  void note_client_activity(const std::string& client_id);
  // The client views the session from now on, or no longer.
  void note_client_viewing(const std::string& client_id, const std::string& session_id,
                           bool viewing);
  // The sign-in the client's connection link carried was handled.
  void note_url_sign_in(const std::string& client_id, const std::string& request_id);
  // A command from the client's device: whether the device may still
  // command this host (a command-line client's always, a remote one's while
  // it is stored). When it may, its viewports are kept alive.
  bool note_device_command(const std::string& client_id, const std::string& device_id);
  // The client's device was revoked while the connection stayed signed in:
  // the client, when it still speaks for that device, leaves the registry
  // and is closed, as the revocation would have done.
  void drop_revoked_client(const std::string& client_id, const std::string& device_id);
  // Output text at its stream offset to every client that views the session.
  // Takes the text: it moves into the message written for them.
  void send_terminal_output(const std::string& id, std::string text, std::uint64_t offset);
  // ---- end of clients ----

  // ---- Remote devices: registration, sign-in, pairing, revocation ----
  // A WebSocket client the gate forwarded; it has yet to pair or sign in.
  void add_direct_client(const std::string& client_id, gate::GateIdentity identity,
                         std::function<bool(std::string)> send, std::function<bool()> close);
  // The client's device when it paired or signed in on its connection.
  std::optional<std::string> authenticated_device_id(const std::string& client_id);
  // The stored device whose key the identity names; none while it pairs.
  std::optional<std::string> paired_device_for(const gate::GateIdentity& identity);
  // A device pairs through an open window ("pair"); it is answered either
  // way.
  void pair_device(const std::string& client_id, const messages::client::Pair& pair);
  // A device signs in ("auth") by its paired key or an account certificate.
  // `text`: the sign-in as received, held by a certificate admission;
  // `admitted`: the admission handing it back, which the link's sign-in
  // mark must not swallow.
  void sign_in(const std::string& client_id, const messages::client::Auth& auth,
               const std::string& text, bool admitted = false);
  // Opens a pairing window (a one-time token for 300 s) and tells the gate.
  base::Result<models::PairingPayload> start_pairing();
  // Closes the window of a token no device will use.
  void end_pairing(const std::string& token);
  // Forgets the device and cuts off every connection it has; the store's
  // error when it could not be removed.
  base::Result<void> revoke_device(const std::string& device_id);
  // Before the user removes a device from this computer: one that came with
  // an account is refused its certificates, so that it cannot come back by
  // them alone. The store's error when the refusal could not be saved.
  base::Result<void> refuse_certificates_for_removal(const std::string& device_id);
  // Rewrite the gate's key list and its open pairing windows.
  void write_authorized_keys();
  void write_pairing_window();
  // ---- end of remote devices ----

  // ---- The account: admission, certificates, registry, binding ----
  account::Account& account() { return *account_; }
  // Why an account key a device sent is not trusted: the user stopped
  // trusting account keys here (`refused`), or the store failed; the
  // sentence either way.
  struct AccountCaRefusal {
    bool refused = false;
    std::string message;
  };
  // Trusts the account key a signed-in device sent; rewrites the gate's
  // keys and broadcasts when it changed.
  base::Result<void, AccountCaRefusal> trust_account_ca(const store::PublicKey& key,
                                                        const std::string& device_id);
  // A signed-in device's bind request whose code passed the intake's
  // checks: refused "BIND_DENIED" while this computer is held by an
  // account, else redeemed by a task of its own.
  void request_host_bind(const std::string& client_id, const std::optional<std::string>& request_id,
                         const std::string& bind_code, const std::string& device_id);
  // ---- end of the account ----

  // ---- Command-line terminal clients ----
  void add_local_client(const std::string& client_id, std::function<bool(std::string)> send);
  void handle_local_raw(const std::string& client_id, const std::string& text);
  void execute_local_message(const std::string& client_id,
                             const local_messages::LocalMessage& message);
  // Sessions the client bound end with it, unless `end_bound` is false (the
  // host let go of a client that fell behind; it comes back and binds again).
  void remove_local_client(const std::string& client_id, bool end_bound = true);
  bool detach_local_session(const std::string& session_id);
  bool unbind_local_session(const std::string& client_id, const std::string& session_id);
  bool has_session(const std::string& session_id);
  void send_local_value(const std::string& client_id, const nlohmann::json& value);
  // The entries of "local.sessions": each session of the snapshot with its
  // project's name, whether a local client holds it and who shows it.
  nlohmann::json local_session_list(const models::HostSnapshot& snapshot);
  // ---- end of command-line terminal clients ----

  bool crash_reports() const { return crash_reports_.load(); }
  DesktopLink& link() { return *link_; }
  // The port bridges and the held devices.
  bridges::Bridges& bridges() { return *bridges_; }
  // The gate, the overlay node's facts, the firewall's verdict.
  remote_access::RemoteAccess& remote_access() { return *remote_access_; }
  // The host's boolean settings.
  switches::Switches& switches() { return *switches_; }

  Core(std::shared_ptr<DesktopLink> link, store::DesktopStore store, CoreOptions options);
  ~Core();

 private:
  // The tests' way in (tests/host/core/test_seam.hpp).
  friend struct TestSeam;

  // Runs `body` with Inner under "desktop state". Only Core and the objects
  // of its areas in this folder reach Inner; everyone else goes through
  // Core's operations.
  template <class F>
  auto with_inner(F body) {
    auto inner = state_.lock();
    return body(*inner);
  }

  // The areas reach Inner, the client registry, the clock and the
  // crash-report flag directly.
  friend class account::Account;
  friend class awake::KeepAwake;
  friend class bridges::Bridges;
  friend class file_panel::FilePanel;
  friend class launchers::Launchers;
  friend class notices::Notices;
  friend class preferences::Preferences;
  friend class projects::Projects;
  friend class pushes::Pushes;
  friend class remote_access::RemoteAccess;
  friend class switches::Switches;
  friend class windows::Windows;

  // ---- Sessions ----
  void depart(const std::string& id, const TerminalController& controller,
              std::string_view scope_name);
  // Feeds replayed output to the output handler as the program's own, then
  // settles the session as after an adoption's replay.
  void feed_replayed(const std::string& id, std::string text, bool look_here);
  // One record's new session; its project's id.
  base::Result<std::string> reopen_record(const SessionRecord& record);
  // ---- end of sessions ----

  struct SessionPty;
  base::Result<SessionPty> open_hosted(const std::shared_ptr<pty_client::PtyClient>& client,
                                       const std::string& id, const shells::Command& command,
                                       std::uint16_t cols, std::uint16_t rows,
                                       const std::string& meta);
  base::Result<SessionPty> open_local(const shells::Command& command, std::uint16_t cols,
                                      std::uint16_t rows);
  void spawn_session_reader(const std::string& id, std::unique_ptr<OutputReader> reader,
                            std::shared_ptr<pty_client::ResizeHook> hook, OutputSender sender,
                            OutputReceiver receiver);
  void restore_hosted_sessions(const std::shared_ptr<pty_client::PtyClient>& client,
                               std::vector<std::pair<std::string, std::string>>& used);
  void replay_restored_history(const std::string& id, const pty_client::Replay& replay,
                               std::uint16_t cols, std::uint16_t rows, bool look_here);
  void spawn_hosted_meta_sync();

  // ---- Terminal stream ----
  struct ChunkEffects;
  // Steps 4 to 19 of the output handler for one chunk, under "desktop
  // state".
  void scan_chunk(ManagedSession& session, std::string text, std::uint64_t threshold_ms,
                  ChunkEffects& fx);
  // The handler's steps after the lock: answers, fan-out, notices, bell,
  // clipboard, completion, taskbar, cd-follow, the final broadcast.
  void fan_out_chunk(const std::string& id, ChunkEffects& fx);
  // The clients with a device that view the session.
  std::vector<std::string> session_watchers(const std::string& session_id);
  void answer_host_queries(const std::string& id, const terminal_queries::HostReplies& replies);
  void raise_terminal_notice(const std::string& id, const terminal_notices::TerminalNotice& notice);
  // Whether a bell counts: not within 500 ms of the last that did.
  bool accept_bell(Clock::Mono now);
  // ---- end of terminal stream ----
  // ---- Remote devices ----
  // Marks the client signed in for the device, then checks the device is
  // still stored: a revocation that landed before the mark found no client
  // to cut off, so the client is cut off here. False when it was.
  bool admit_client(const std::string& client_id, const std::string& device_id);
  // Sends "device.removed" to each client and raises its close signal.
  void cut_off(const std::vector<RemoteClient>& clients);
  // ---- end of remote devices ----
  void spawn_resume_deadline();
  void flush_handed_off(pty_client::PtyClient& client);
  // Wraps a keeper session's write so that its writer thread holds
  // `keeper_input_` until it has handed its last block to the link.
  std::function<base::Result<void>(std::string_view)> keeper_write(
      std::shared_ptr<pty_client::HostedWriter> writer);

  // ---- Windows, window state and broadcasts ----
  void spawn_sweeps();
  void spawn_lock_watchdog();
  void spawn_main_thread_ping();
  // The clients with a device, copied under "remote clients".
  std::vector<std::string> device_clients();

  std::shared_ptr<DesktopLink> link_;
  locks::Mutex<Inner> state_;
  std::shared_ptr<Clock> clock_;
  // The areas reached through Core; what state they have lives in `Inner`.
  std::unique_ptr<projects::Projects> projects_;
  std::unique_ptr<launchers::Launchers> launchers_;
  std::unique_ptr<file_panel::FilePanel> file_panel_;
  std::unique_ptr<preferences::Preferences> preferences_;

  // ---- Windows, window state and broadcasts ----
  locks::Mutex<std::map<std::string, RemoteClient>> clients_{"remote clients"};
  locks::Mutex<std::optional<std::set<std::string>>> presence_cache_{"presence cache"};
  locks::Mutex<std::optional<std::map<std::string, std::vector<std::string>>>> viewing_cache_{
      "viewing cache"};
  std::unique_ptr<account::Account> account_;
  std::atomic<bool> system_dark_{false};
  locks::Mutex<std::monostate> keeper_launch_{"keeper launch"};
  locks::Mutex<std::shared_ptr<pty_client::PtyClient>> keeper_{"pty client"};
  // ---- Notices for devices ----
  std::unique_ptr<notices::Notices> notices_;
  std::unique_ptr<pushes::Pushes> pushes_;
  locks::Mutex<std::vector<std::string>> resume_batch_{"resume batch"};
  // ---- Terminal stream: leaves, each taken alone ----
  locks::Mutex<std::optional<Clock::Mono>> bell_sound_{"bell sound state"};
  CoreOptions options_;
  // One reference per running writer thread of a keeper session, besides
  // this one: a handed-off shutdown waits for the others to go, so that no
  // typed input is left behind when the link closes.
  const std::shared_ptr<const bool> keeper_input_ = std::make_shared<const bool>(true);
  // One reference per running consumer thread besides this one, let go
  // only after the thread's last use of `Core`: `shutdown` waits for them.
  const std::shared_ptr<const bool> session_consumers_ = std::make_shared<const bool>(true);
  // ---- Sessions: one records save at a time, none once the user quit ----
  locks::Mutex<std::monostate> records_save_{"session records"};

  std::atomic<std::uint64_t> client_sequence_{0};
  gate_files::GateFiles gate_files_;
  std::unique_ptr<bridges::Bridges> bridges_;
  std::unique_ptr<awake::KeepAwake> keep_awake_;
  std::unique_ptr<switches::Switches> switches_;
  std::unique_ptr<remote_access::RemoteAccess> remote_access_;
  std::atomic<bool> crash_reports_{true};
  std::atomic<bool> user_exit_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> stopping_{false};  // the periodic threads end
  std::unique_ptr<windows::Windows> windows_;
};

// How long a shutdown after a hand-off waits for the keeper link to carry
// what is queued and close; the same bound as the wait for a keeper that was
// told to shut down.
inline constexpr std::chrono::seconds handed_off_flush_limit{3};
// How long `shutdown` waits for the session consumers to end.
inline constexpr std::chrono::seconds session_consumers_limit{5};

// n bytes from the system's secure generator as URL-safe base64 without
// padding.
std::string random_token(std::size_t n);

// The process-wide weak reference to Core; only the first call stores it.
void set_global_core(std::weak_ptr<Core> core);
std::shared_ptr<Core> global_core();

}  // namespace core
