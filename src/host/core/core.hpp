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
// "pending focus", "presence cache", "viewing cache", "bridge state", "gate",
// "overlay", "firewall status", "default terminal cache", "keep-awake state",
// "last dock state", "bell sound state", "notice outbox" and "notice
// recalls" are leaves. The gate's launch lock is held across a whole launch
// of the gate and comes before "desktop state", "remote clients" and "gate".
// Otherwise no thread holds a lock while it waits on a channel, a child, a
// window or the keeper.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/core/account_hold.hpp"
#include "host/core/bridge_book.hpp"
#include "host/core/clients.hpp"
#include "host/core/clock.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/keep_awake.hpp"
#include "host/core/refresh_gate.hpp"
#include "host/core/session.hpp"
#include "host/core/session_records.hpp"
#include "host/core/window_clients.hpp"
#include "host/core/window_handle.hpp"
#include "host/gate/identity.hpp"
#include "host/gate_companion/companion.hpp"
#include "host/gate_files/gate_files.hpp"
#include "host/local_messages/local_messages.hpp"
#include "host/messages/server_message.hpp"
#include "host/models/desktop_events.hpp"
#include "host/models/desktop_state.hpp"
#include "host/models/files.hpp"
#include "host/models/firewall.hpp"
#include "host/models/overlay.hpp"
#include "host/models/pairing.hpp"
#include "host/models/port_bridge.hpp"
#include "host/models/project.hpp"
#include "host/models/shell.hpp"
#include "host/models/snapshot.hpp"
#include "host/notice_outbox/notice_outbox.hpp"
#include "host/provisioning/control_plane_error.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/push/push_request.hpp"
#include "host/store/desktop_store.hpp"
#include "shared/base/outbound_queue.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace messages::client {
struct Auth;
struct Pair;
}  // namespace messages::client

namespace core {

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
  WindowClients windows;

  // The fields both snapshot builders share, from the online devices and
  // the port-bridge statuses copied before the lock was taken.
  models::HostSnapshot snapshot_fields(
      const std::set<std::string>& online,
      std::map<std::string, std::vector<models::PortBridgeStatus>> bridges) const;
  // Per remote viewer, the sessions it views, in tab order.
  std::map<std::string, std::vector<std::string>> viewing_session_ids() const;
};

// A focus request waiting for its window to load.
struct PendingFocus {
  std::string label;
  std::string project_id;
  std::string session_id;
  models::TabPull pull = models::TabPull::always;
  Clock::Mono set_at;
};

// The remote-access facts the snapshot shows, kept current by remote access.
struct OverlayView {
  std::optional<std::string> unavailable_reason;
  std::optional<models::OverlayNodeStatus> report;
  // The relays the node was started with; none: the set in force.
  std::optional<models::OverlayRelays> relays;
};

// A window the desktop application shows when it connects.
struct ClientWindow {
  std::string label;
  std::optional<std::string> project_id;
  bool focused = false;
};

// A window to reopen: its project and whether it had focus.
struct ReopenWindow {
  std::string project_id;
  bool focused = false;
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
  void pin_project(std::string id);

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

  // Launchers: the saved launcher's id.
  base::Result<std::string> save_launcher(const models::LauncherDraft& draft);
  base::Result<void> delete_launcher(const std::string& id);

  // Projects and the host's switches.
  base::Result<void> open_project(const std::string& id,
                                  const std::optional<std::string>& preferred, std::uint16_t cols,
                                  std::uint16_t rows);
  std::optional<std::string> project_path(const std::string& id);
  base::Result<models::Project> create_persistent_project(const std::string& name,
                                                          const std::string& path);
  base::Result<models::Project> rename_project(const std::string& id, const std::string& name);
  base::Result<models::Project> set_project_persistence(const std::string& id, bool persistent);
  base::Result<models::Project> restore_project_folder(const std::string& id);
  base::Result<void> reorder_projects(const std::vector<std::string>& ids);
  base::Result<void> set_crash_reports(bool on);
  base::Result<void> set_keep_screen_on(bool on);
  base::Result<void> set_keep_device_awake(bool on);
  base::Result<void> set_terminal_path_links(bool on);
  base::Result<void> set_confirm_close_running(bool on);
  base::Result<void> set_confirm_close_running_mobile(bool on);
  base::Result<void> set_follow_working_directory(bool on);
  // Off: every window but the given (or the focused) one is closed.
  base::Result<void> set_open_projects_in_new_windows(bool on,
                                                      const std::optional<std::string>& label);
  void apply_keep_screen_on();

  // The files panel's operations; no lock, any thread. Each change answers
  // the listing of `list_folder`.
  base::Result<models::FileListing> list_files(const std::optional<std::string>& folder);
  base::Result<models::DirectoryListing> list_directories(const std::optional<std::string>& folder);
  base::Result<models::FileListing> copy_files(const std::vector<std::string>& sources,
                                               const std::string& target,
                                               const std::string& list_folder);
  base::Result<models::FileListing> move_files(const std::vector<std::string>& sources,
                                               const std::string& target,
                                               const std::string& list_folder);
  base::Result<models::FileListing> rename_file(const std::string& path,
                                                const std::string& new_name,
                                                const std::string& list_folder);
  // Moves the entries to the Trash.
  base::Result<models::FileListing> delete_files(const std::vector<std::string>& paths,
                                                 const std::string& list_folder);
  base::Result<models::FileListing> create_folder_in(const std::string& folder,
                                                     const std::string& name);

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
  std::optional<models::Project> project(const std::string& id);
  std::vector<models::Project> projects();
  std::optional<std::string> pinned_project();

  // ---- Windows, window state and broadcasts ----
  // The window registry's operations; none holds "desktop state" while it
  // drives a window or sends.
  void unregister_window(const std::string& label);
  bool window_is_focused(const std::string& label);
  void mark_window_focused(const std::string& label);
  void mark_window_blurred(const std::string& label);
  void set_active_session(const std::string& label, std::optional<std::string> session_id);
  void set_pending_focus(const std::string& label, const std::string& project_id,
                         const std::string& session_id, models::TabPull pull);
  std::optional<PendingFocus> take_pending_focus(const std::string& label);
  std::optional<std::string> window_for_project(const std::string& project_id);
  void forget_window(const std::string& label);
  std::optional<WindowHandle> window_handle(const std::string& label);
  void show_terminal_window();
  // The project's window, reused, surfaced or built; "headless" when no
  // desktop application is connected (the project is then pinned).
  base::Result<std::string> ensure_project_window(const std::string& project_id, bool focus,
                                                  std::optional<std::string> origin_window,
                                                  ProjectOrigin origin);
  // With projects in their own windows, a window for the project before a
  // session starts in it, built without focus.
  base::Result<void> ensure_quiet_project_window(const std::string& project_id);
  // The state to every registered window, a snapshot to every client with
  // a device.
  void broadcast();
  models::HostSnapshot snapshot();
  models::DesktopState state_for_window(const std::string& label);
  // Devices with a client active within the last two minutes.
  std::set<std::string> online_device_ids();
  // The desktop application came with its windows, or left.
  void client_attached(const std::vector<ClientWindow>& windows,
                       const std::vector<ReopenWindow>& reopen,
                       std::optional<std::string> focus_session);
  void client_detached(const std::vector<std::string>& labels);
  void focus_session(const std::string& reason, const std::string& session_id);
  // Brings the session's window forward (on a thread of its own) and tells
  // it which tab to show; starts the desktop application when none runs.
  void surface_session(const std::string& category, models::TabPull pull,
                       const std::string& project_id, const std::string& session_id);
  void emit_focus_session(const std::string& label, std::string_view event,
                          const models::FocusSessionEvent& payload);
  // The start-up project's window with focus, then quiet windows for the
  // other projects when projects open in their own windows.
  void open_startup_window(const std::string& project_id, const std::vector<std::string>& others);
  void observe_window(const desktop_pipe::ObservedWindow& report);
  desktop_pipe::Placement placement(bool may_maximize);
  base::Result<void> reset_settings(store::ResetScope scope);
  base::Result<void> set_desktop_prefs(const store::DesktopPrefsPatch& patch);
  base::Result<void> migrate_desktop_prefs(const store::DesktopPrefsPatch& patch);
  void note_desktop_input();
  bool desktop_recently_active(std::uint64_t window_ms);
  void invalidate_default_terminal_cache();
  // Single changes of a session, to whoever shows it.
  void broadcast_grid_change(const std::string& session_id, grid_epochs::GridEpoch grid);
  void broadcast_taskbar(const std::string& session_id, models::TaskbarProgress taskbar,
                         const std::string& since);
  void broadcast_activity(const std::string& session_id, models::SessionActivity activity,
                          const std::string& since);
  void broadcast_completion(const std::string& session_id, const std::string& project_id,
                            const std::string& title, const std::string& started_at,
                            const std::string& finished_at);
  void update_dock_progress();
  // Terminal settings that take effect at once.
  base::Result<void> set_default_shell(const std::string& shell_id);
  base::Result<std::optional<models::TerminalSession>> select_shell(
      std::optional<std::string> session_id, const std::string& shell_id);
  // No high-contrast flag: the stored one stays.
  base::Result<void> set_terminal_theme(std::string dark_scheme_id, std::string light_scheme_id,
                                        std::optional<bool> high_contrast);
  base::Result<void> set_completion_notice_enabled(bool enabled);
  base::Result<void> set_completion_notice_threshold(std::uint64_t ms);
  base::Result<void> set_mobile_completion_notice_enabled(bool enabled);
  base::Result<void> set_forward_terminal_notices(bool enabled);
  base::Result<void> set_sync_debug(bool enabled);
  // The "lock-watch" and "main-ping" threads, once per process.
  void start_sync_debug_threads();
  // One pass of each periodic sweep.
  void refresh_presence();
  void sweep_viewports();
  void sweep_session_activity();
  // The project, or "Project not found.".
  base::Result<models::Project> require_project(const std::string& project_id);
  // After a session of the project ended or a window closed: windows that
  // show a project with nothing left to show are retired.
  void clean_up_session_window(const std::string& project_id, bool leaving);
  // ---- Notices for devices (the notice outbox) and the push worker ----
  // Puts a copy of the notice into each device's outbox, replacing the
  // device's notice of the same session; the number of ids given.
  std::size_t queue_device_notices(const std::vector<std::string>& device_ids,
                                   const notice_outbox::PendingNotice& notice);
  // Hands due pushes to the push worker and sends due notices to the
  // connected clients of their devices (never-sent ones only with
  // `deliver_new`); the number of messages sent.
  std::size_t flush_notice_outbox(bool deliver_new);
  // The device has seen these notices ("notice.ack").
  void ack_notices(const std::string& device_id, const std::vector<std::string>& notice_ids);
  // Sends the device's pending notices to one client that just signed in.
  void replay_notices(const std::string& client_id, const std::string& device_id);
  // A session was looked at: its attention flag is cleared, its
  // interaction stamped and its notices recalled when it had any.
  void mark_session_viewed(const std::string& session_id);
  void recall_viewed_session_notices(const std::string& session_id, bool had_unseen,
                                     bool broadcast_due);
  // Withdraws the session's notices from every device and window.
  void recall_session_notices(const std::string& session_id);
  // Recalls every queued terminal notice (`terminal`) or completion notice.
  void withdraw_mobile_notices(bool terminal);
  // The device's pending notices, newest first, with their labels; marks
  // nothing as sent.
  std::vector<models::PendingNoticeSummary> pending_notices(const std::string& device_id);
  // The sessions recalled for the device, newest recall first.
  std::vector<std::string> recalled_sessions(const std::string& device_id);
  // The device's notice of the session as the outbox holds it now.
  std::optional<notice_outbox::PendingNotice> queued_notice(const std::string& device_id,
                                                            const std::string& session_id);
  // Stores a device's push registration ("push.token") and flushes the
  // outbox; false when the grant is one the relay refused before (it is
  // then not kept).
  bool store_push_token(const std::string& device_id, const std::optional<std::string>& token,
                        const std::optional<std::string>& seal_key,
                        const std::optional<std::string>& grant);
  // The push worker's hooks after a push.
  void note_push_paused(const std::string& device_id,
                        const std::optional<std::string>& notice_session, std::int64_t until_ms);
  void note_push_failed(const std::string& device_id,
                        const std::optional<std::string>& notice_session);
  void note_refused_grant(const std::string& device_id, const std::string& grant);
  void clear_dead_push_token(const std::string& device_id);
  // Tells the windows of a completion or terminal notice, or posts a system
  // notification when there is no window to tell.
  void notify_desktop_completion(models::TerminalCompletionEvent notice);
  // Remote-access facts the state shows, kept current by remote access.
  OverlayView overlay_status();
  models::FirewallStatus firewall_status(std::uint16_t port);
  void set_overlay_status(OverlayView view);
  void set_bridge_statuses(std::map<std::string, std::vector<models::PortBridgeStatus>> statuses);
  void set_firewall_status(models::FirewallStatus status);
  void set_network_online(bool online) { network_online_.store(online); }
  void set_system_prefers_dark(bool dark) { system_dark_.store(dark); }
  KeepAwake& keep_awake() { return keep_awake_; }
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

  // ---- The gate companion (gate.cpp) ----
  // Launches the gate for the loopback listener's port (serialised with
  // the supervisor's launches); the error is the message with its causes.
  base::Result<void> start_gate(std::uint16_t app_port);
  // Starts the thread that launches the gate again when it stops; once.
  void supervise_gate();
  // A gate runs and reported its status.
  bool gate_running();
  // What the running gate reported: its host key and the address the
  // overlay node forwards to; none while no gate is ready.
  std::optional<std::string> gate_host_key();
  std::optional<std::string> gate_overlay_address();
  // The stored settings' port, and the LAN port in force: the setting until
  // a gate reports the port it listens on.
  std::uint16_t configured_port();
  std::uint16_t lan_port();
  // The loopback listener's port the gate forwards to; 0 before a launch.
  std::uint16_t app_port() const;
  // Whether the gate was started (local pairing waits for it).
  void set_gate_ready(bool ready);
  bool gate_ready() const;
  // ---- end of the gate companion ----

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
  // Rewrite the gate's key list and its open pairing windows.
  void write_authorized_keys();
  void write_pairing_window();
  // ---- end of remote devices ----

  // ---- The account: admission, certificates, registry ----
  // Whether the device may use this host with the account it reports; on a
  // conflict the client has been answered "ACCOUNT_CONFLICT" and none is
  // returned.
  std::optional<AccountAdmission> admit_account(const std::string& client_id,
                                                const std::optional<std::string>& request_id,
                                                const std::string& device_id,
                                                const std::optional<std::string>& account,
                                                bool already_paired);
  // Stores the device's reported account; broadcasts when it changed.
  void set_device_account(const std::string& device_id, const std::optional<std::string>& account);
  // Removes the other account's devices and asks the account about the
  // devices signed into none.
  void settle_admission(const std::string& device_id, const AccountAdmission& admission);
  // Notes the ids for the account to confirm and starts a refresh round.
  void ask_account_about(const std::vector<std::string>& device_ids);
  // Starts the task that closes a refused device's connections after 500 ms.
  void handle_device_account(const std::string& device_id);
  // Signals every connected client of the device to close.
  void close_device_sockets(const std::string& device_id);
  // A connection presenting an account certificate that passed the intake's
  // checks: the sign-in text waits while a task decides.
  struct CertificateClaim {
    std::string client_id;
    std::string text;  // the sign-in as received, handled again on admission
    std::optional<std::string> request_id;
    std::string fingerprint;
    std::string public_key;  // the normalised key line
    gate::GateCertificate certificate;
  };
  // Starts the certificate admission task.
  void admit_certificate(CertificateClaim claim);
  // The task's body: decide, refresh the account once when allowed, then
  // refuse, or store the device and handle the held sign-in again.
  void settle_certificate(const CertificateClaim& claim);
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
  // Forgets the account CA; rewrites the gate's keys and broadcasts when one
  // was removed and saved.
  void clear_account_ca();
  // Revokes here what the account removed; forgets the CA when the account
  // reports another or none.
  void apply_account_report(const std::vector<std::string>& revoked,
                            const std::optional<std::string>& ca_fingerprint);
  // One refresh round of the account's device registry; none when it
  // succeeded or the host is not bound. Blocks on the account service.
  std::optional<provisioning::ControlPlaneError> refresh_account();
  // A refresh round as a task of its own.
  void start_refresh_round();
  // Clears the binding here and saves; nothing is sent.
  void drop_account_binding();
  // The account no longer has this computer: drops the binding and
  // removes that account's devices here.
  void leave_account();
  std::optional<std::string> host_secret();
  std::optional<std::string> endpoint_id();
  // A signed-in device's "host.bind.request" that passed the intake's
  // checks.
  struct HostBindClaim {
    std::string client_id;
    std::optional<std::string> request_id;
    std::string bind_code;
    std::string device_id;
    std::optional<std::string> device_account;  // the device's stored account
  };
  // A signed-in device's bind request whose code passed the intake's
  // checks: refused "BIND_DENIED" while this computer is held by an
  // account, else redeemed by a task of its own.
  void request_host_bind(const std::string& client_id, const std::optional<std::string>& request_id,
                         const std::string& bind_code, const std::string& device_id);
  // Starts the task that redeems the code and answers the client.
  void handle_host_bind(HostBindClaim claim);
  // The task's body.
  void redeem_bind_code(const HostBindClaim& claim);
  // Drops the binding, notes the unbind and tells the account in a task.
  void forget_binding_telling_account();
  // Sends a noted unbind again; clears the note once the account has it.
  void settle_pending_unbind(const std::string& secret);
  // Once when remote access starts: an orphaned binding is given up, a
  // noted unbind settled, a round run and the registry refresher started.
  void resume_remote_node();
  // A round every 300 s while bound with a paired device; once per Core.
  void start_registry_refresher();
  // The account's tasks in flight (rounds, admissions, bindings, unbinds);
  // the refresher between its rounds and a refused device's closing wait
  // are not counted.
  int account_tasks() const { return account_tasks_.load(); }
  // Runs work(core) as a counted task on the blocking pool.
  template <class F>
  void spawn_account_task(F work);
  // ---- end of the account ----

  // ---- Port bridges: the devices' settings and reports against the gate ----
  // One pass: plan every bridge, refine the statuses with the reports, write
  // the gate's bridges.json when the plan changed and publish the statuses
  // (with a broadcast) when they changed.
  void reconcile_port_bridges();
  // Normalises and stores a device's setting, restarts its pending timers,
  // runs a pass and broadcasts; "That device is no longer paired." for an
  // unknown device.
  base::Result<void> set_device_port_bridging(const std::string& device_id,
                                              models::DevicePortBridging bridging);
  // Keeps what the client's device says of its bridges; a pass when it
  // changed.
  void note_bridge_report(const std::string& client_id,
                          std::vector<models::PortBridgeStatus> statuses);
  // Restarts the pending timers of the device (every device: none), probes
  // again and runs passes until the bridges settle or 5 s pass, then
  // broadcasts. Blocks the caller.
  void reload_port_bridges(const std::optional<std::string>& device_id);
  // The device's reload on a thread of its own; at most one runs per device,
  // and every client that asked meanwhile gets the snapshot that ends it.
  void start_bridge_reload(const std::string& device_id, const std::string& client_id,
                           const std::string& request_id);
  void set_gate_running(bool up) { bridges_.gate_up.store(up); }
  BridgeBook& bridge_book() { return bridges_; }
  // ---- end of port bridges ----

  // ---- Held devices and the port switch (port_hold.cpp, port_switch.cpp) ----
  // Ends the holds that ran out (bridges idle past the device's time with
  // no connection open) and switches those devices' bridging off in the
  // store; releases held devices that are no longer paired. The first step
  // of every pass over the bridges. Takes its locks one at a time.
  void check_held_devices();
  // The device's hold, taken out of the held devices; none when it was not
  // held.
  std::optional<HeldDevice> release_held_device(const std::string& device_id);
  // The device just signed in (paired or by its key): a held device is
  // released and keeps its bridging; otherwise, unless another connection
  // of the device runs, its bridging is switched off. The caller then runs
  // a pass and broadcasts.
  void switch_device_ports_off(const std::string& device_id);
  // The device's last client (registration number `sequence`) left: its
  // bridge report goes, and it is held when its bridging and keep-alive are
  // on, else it is no longer held. The caller then runs a pass.
  void hold_departed_device(const std::string& device_id, std::uint64_t sequence);
  // The device asks for these bridges to be switched off (a notice's
  // action, through the file server). Unknown devices and ids change
  // nothing; the last bridge off also ends bridging and keep-alive, and the
  // hold. A store failure is written to standard error.
  void disable_ports(const std::string& device_id, const std::vector<std::string>& bridge_ids);
  // ---- end of held devices ----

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

  const std::string& gate_secret() const { return gate_secret_; }
  bool crash_reports() const { return crash_reports_.load(); }
  DesktopLink& link() { return *link_; }

  // Runs `body` with Inner under "desktop state".
  template <class F>
  auto with_inner(F body) {
    auto inner = state_.lock();
    return body(*inner);
  }

  Core(std::shared_ptr<DesktopLink> link, store::DesktopStore store, CoreOptions options);
  ~Core();

 private:
  // ---- Sessions ----
  void depart(const std::string& id, const TerminalController& controller,
              std::string_view scope_name);
  void retitle_window(const std::optional<std::string>& window, const std::string& name);
  base::Result<void> set_keep_awake(const std::function<void(store::Settings&)>& change,
                                    std::string_view reason);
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
  void make_gate_companion(std::uint16_t lan_port);
  // ---- Remote devices ----
  // Marks the client signed in for the device, then checks the device is
  // still stored: a revocation that landed before the mark found no client
  // to cut off, so the client is cut off here. False when it was.
  bool admit_client(const std::string& client_id, const std::string& device_id);
  // Sends "device.removed" to each client and raises its close signal.
  void cut_off(const std::vector<RemoteClient>& clients);
  // ---- end of remote devices ----
  // ---- Notices for devices ----
  void queue_recall_pushes(const std::string& session_id);
  void spawn_notice_watchdog();
  void spawn_push_worker(base::OutboundQueue<push::PushRequest>::Consumer consumer);
  void post_completion_notice(const std::string& session_id, const std::string& project_id,
                              const std::string& heading, const std::string& message);
  // ---- end of notices for devices ----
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
  std::vector<std::string> untouched_auto_tabs(const Inner& inner, const std::string& window,
                                               const std::string& new_project) const;
  base::Result<void> surface_window(const std::string& label, bool focus, bool ignore_show_error);
  // The windows (registered ones, or those that follow a session) and the
  // clients with a device, each copied under its own lock.
  std::vector<std::string> registered_windows();
  std::vector<std::string> device_clients();
  // Stores, saves and broadcasts one settings switch; a failed save keeps
  // the change in memory, is broadcast and is returned.
  base::Result<void> change_setting(const std::function<void(store::Settings&)>& change);

  std::shared_ptr<DesktopLink> link_;
  locks::Mutex<Inner> state_;
  std::shared_ptr<Clock> clock_;

  // ---- Windows, window state and broadcasts ----
  locks::Mutex<std::map<std::string, RemoteClient>> clients_{"remote clients"};
  locks::Mutex<std::optional<PendingFocus>> pending_focus_{"pending focus"};
  locks::Mutex<std::optional<std::set<std::string>>> presence_cache_{"presence cache"};
  locks::Mutex<std::optional<std::map<std::string, std::vector<std::string>>>> viewing_cache_{
      "viewing cache"};
  locks::Mutex<std::map<std::string, std::vector<models::PortBridgeStatus>>> bridge_state_{
      "bridge state"};
  locks::Mutex<OverlayView> overlay_{"overlay"};
  locks::Mutex<models::FirewallStatus> firewall_{"firewall status"};
  // ---- The account ----
  RefreshGate refresh_gate_;
  std::atomic<bool> registry_refresher_started_{false};
  std::atomic<int> account_tasks_{0};
  // ---- end of the account ----
  struct DefaultTerminalAnswer {
    std::uint8_t answer = 2;  // 0 no, 1 yes, 2 unknown
    std::int64_t taken_ms = 0;
  };
  locks::Mutex<DefaultTerminalAnswer> default_terminal_{"default terminal cache"};
  std::atomic<bool> network_online_{true};
  std::atomic<bool> system_dark_{false};
  std::atomic<std::int64_t> last_desktop_input_ms_{0};
  KeepAwake keep_awake_;
  // `round` orders the readings: one taken under "desktop state" before
  // another never replaces it, so two threads that race to update the dock
  // cannot leave it showing the older state.
  struct LastDock {
    std::string label;
    models::TaskbarProgress progress;
    std::uint64_t round = 0;
  };
  locks::Mutex<LastDock> last_dock_{"last dock state"};
  std::atomic<std::uint64_t> dock_rounds_{0};
  // Later: the other port-bridge locks come with remote access.
  std::string gate_secret_;
  // The gate companion and its "gate" lock, made with the secret.
  std::shared_ptr<gate_companion::Companion> gate_;
  locks::Mutex<std::monostate> keeper_launch_{"keeper launch"};
  locks::Mutex<std::shared_ptr<pty_client::PtyClient>> keeper_{"pty client"};
  // ---- Notices for devices: each lock taken alone ----
  struct NoticeBook {
    notice_outbox::Outbox outbox;
    // (device, session) pairs whose notice went out as a push, with when:
    // only these get a push that recalls the notice.
    notice_outbox::DeviceTimeMap pushed;
  };
  locks::Mutex<NoticeBook> notices_{"notice outbox"};
  locks::Mutex<notice_outbox::DeviceTimeMap> recalls_{"notice recalls"};
  // The push worker's channel, unbounded; the worker ends once Core is gone.
  using PushQueue = base::OutboundQueue<push::PushRequest>;
  PushQueue::Producer push_sender_;
  // Ready once the worker has let go of everything it held, so a Core that
  // goes lets a push in flight finish first; and the worker's thread, which
  // may itself drop the last reference to Core.
  std::shared_future<void> push_worker_left_;
  std::thread::id push_worker_thread_;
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
  BridgeBook bridges_;
  std::atomic<bool> crash_reports_{true};
  std::atomic<bool> user_exit_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> stopping_{false};  // the periodic threads end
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
