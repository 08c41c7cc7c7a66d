// The host's central object: one per host process, built once by
// `Core::create` from the loaded store and the desktop link, shared by every
// thread of the host. Its methods are the host's operations on sessions and
// the keeper, one file per area in this folder; each other area is an object
// of its own reached through it (core_fwd.hpp lists them).
//
// Locks (docs/architecture.md has the whole order): "keeper launch" before
// "pty client"; "desktop state" (inner.hpp) is held for short, non-blocking
// stretches and never while the keeper is asked anything, a window is driven
// or a client is sent to; "remote clients" is never taken while "desktop
// state" is held. The others are leaves or belong to an area.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/core/clock.hpp"
#include "host/core/core_fwd.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace core {

// A grid as (cols, rows).
using GridSize = std::pair<std::uint16_t, std::uint16_t>;

class Core : public std::enable_shared_from_this<Core> {
 public:
  // Builds Core and starts its threads; fails only when one cannot start.
  static base::Result<std::shared_ptr<Core>> create(std::shared_ptr<DesktopLink> link,
                                                    store::DesktopStore store);
  static base::Result<std::shared_ptr<Core>> create(std::shared_ptr<DesktopLink> link,
                                                    store::DesktopStore store, CoreOptions options);

  // Brings the terminals back (adopts the keeper's sessions), picks the
  // start-up project and starts the upkeep threads. Once, before clients.
  base::Result<void> initialize();

  // Ends the keeper's sessions (unless handed off) and the host's own. After
  // a hand-off it returns once the keeper link has carried what the sessions
  // held ("handoffReady" last) and closed, or after `handed_off_flush_limit`.
  // Last it waits (at most `session_consumers_limit`) for the consumer threads.
  void shutdown();
  void mark_user_exit();
  void set_exiting() { exiting_.store(true); }
  bool exiting() const { return exiting_.load(); }
  // A host in another session takes over: the sessions end with this host
  // and the main loop is asked to end. The caller logs why.
  void end_for_takeover();
  // Hands every session to the keeper and ends the main loop.
  void hand_off_for_update();

  // Sessions (spawn_request.hpp).
  base::Result<models::TerminalSession> spawn_session(SpawnRequest request);
  // Offers input to the session's writer; false when there is no such
  // session or its writer is full or gone (the block is dropped).
  bool write_input(const std::string& id, std::string bytes);
  base::Result<void> resize_session(const std::string& id, std::uint16_t cols, std::uint16_t rows);
  // Removes the session and ends its process; false when it did not exist.
  bool close_session(const std::string& id);
  std::vector<models::TerminalSession> list_sessions();
  // Shows session output in window `label` from now on.
  void subscribe_window(const std::string& label, const std::string& session_id);
  bool has_session(const std::string& session_id);

  // The output handler: one optimised chunk of a session's output.
  void on_terminal_data(const std::string& id, std::string text);
  void record_grid_change(const std::string& id, std::uint16_t cols, std::uint16_t rows);
  void on_session_exit(const std::string& id, std::uint32_t code);

  // Tabs. Each takes "desktop state" for its own steps only.
  base::Result<models::TerminalSession> create_session(const std::string& project_id,
                                                       const std::optional<std::string>& shell_id,
                                                       std::optional<GridSize> size);
  // In the project covering the folder ("~" expanded), else a temporary one.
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

  // The tab follows its shell into `directory`; with no lock held.
  void cd_follow(const std::string& session_id, const std::string& directory);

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

  // ---- Window state and broadcasts ----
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
  // The "lock-watch" and "main-ping" threads, once per process.
  void start_sync_debug_threads();
  // One pass of each periodic sweep.
  void refresh_presence();
  void sweep_viewports();
  void sweep_session_activity();
  // One look at the desktop's dark setting; broadcasts when it changed.
  void watch_system_theme();
  void set_system_prefers_dark(bool dark) { system_dark_.store(dark); }
  bool crash_reports() const { return crash_reports_.load(); }
  Clock& clock() { return *clock_; }
  DesktopLink& link() { return *link_; }
  // The account's authority refused here, or trusted again; the save's error.
  base::Result<void> remove_account_ca_here();
  base::Result<void> trust_account_ca_again();

  // The areas, each in its folder here (core_fwd.hpp names them).
  account::Account& account() { return *account_; }
  bridges::Bridges& bridges() { return *bridges_; }
  cli_clients::CliClients& cli_clients() { return *cli_clients_; }
  file_panel::FilePanel& file_panel() { return *file_panel_; }
  awake::KeepAwake& keep_awake() { return *keep_awake_; }
  launchers::Launchers& launchers() { return *launchers_; }
  notices::Notices& notices() { return *notices_; }
  overlay::Overlay& overlay() { return *overlay_; }
  pairing::Pairing& pairing() { return *pairing_; }
  preferences::Preferences& preferences() { return *preferences_; }
  projects::Projects& projects() { return *projects_; }
  pushes::Pushes& pushes() { return *pushes_; }
  records::Records& records() { return *records_; }
  remote_access::RemoteAccess& remote_access() { return *remote_access_; }
  remote_clients::RemoteClients& remote_clients() { return *remote_clients_; }
  switches::Switches& switches() { return *switches_; }
  terminal_stream::TerminalStream& terminal_stream() { return *terminal_stream_; }
  viewers::Viewers& viewers() { return *viewers_; }
  windows::Windows& windows() { return *windows_; }

  Core(std::shared_ptr<DesktopLink> link, store::DesktopStore store, CoreOptions options);
  ~Core();

 private:
  // The tests' way in (tests/host/core/test_seam.hpp).
  friend struct TestSeam;

  // Runs `body` with Inner under "desktop state" (defined in inner.hpp).
  // Only Core and the objects of its areas in this folder reach Inner;
  // everyone else goes through Core's operations.
  template <class F>
  auto with_inner(F body);

  // The areas reach Inner, the clock and the options directly.
  friend class account::Account;
  friend class awake::KeepAwake;
  friend class bridges::Bridges;
  friend class cli_clients::CliClients;
  friend class file_panel::FilePanel;
  friend class launchers::Launchers;
  friend class notices::Notices;
  friend class overlay::Overlay;
  friend class pairing::Pairing;
  friend class preferences::Preferences;
  friend class projects::Projects;
  friend class pushes::Pushes;
  friend class records::Records;
  friend class remote_access::RemoteAccess;
  friend class remote_clients::RemoteClients;
  friend class switches::Switches;
  friend class terminal_stream::TerminalStream;
  friend class viewers::Viewers;
  friend class windows::Windows;

  // Feeds replayed output to the output handler as the program's own, then
  // settles the session as after an adoption's replay.
  void feed_replayed(const std::string& id, std::string text, bool look_here);

  struct SessionPty;
  base::Result<SessionPty> open_hosted(const std::shared_ptr<pty_client::PtyClient>& client,
                                       const std::string& id, const shells::Command& command,
                                       std::uint16_t cols, std::uint16_t rows,
                                       const std::string& meta);
  base::Result<SessionPty> open_local(const shells::Command& command, std::uint16_t cols,
                                      std::uint16_t rows);
  void spawn_session_reader(const std::string& id, std::unique_ptr<OutputReader> reader,
                            std::shared_ptr<pty_client::ResizeHook> hook, OutputChannel channel);
  void restore_hosted_sessions(const std::shared_ptr<pty_client::PtyClient>& client,
                               std::vector<std::pair<std::string, std::string>>& used);
  void replay_restored_history(const std::string& id, const pty_client::Replay& replay,
                               std::uint16_t cols, std::uint16_t rows, bool look_here);
  void spawn_hosted_meta_sync();

  void spawn_resume_deadline();
  void flush_handed_off(pty_client::PtyClient& client);
  // Wraps a keeper session's write so that its writer thread holds
  // `keeper_input_` until it has handed its last block to the link.
  std::function<base::Result<void>(std::string_view)> keeper_write(
      std::shared_ptr<pty_client::HostedWriter> writer);
  void spawn_sweeps();
  void spawn_lock_watchdog();
  void spawn_main_thread_ping();

  std::shared_ptr<DesktopLink> link_;
  std::unique_ptr<locks::Mutex<Inner>> state_;  // "desktop state"
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<CoreOptions> options_;
  std::unique_ptr<projects::Projects> projects_;
  std::unique_ptr<launchers::Launchers> launchers_;
  std::unique_ptr<file_panel::FilePanel> file_panel_;
  std::unique_ptr<preferences::Preferences> preferences_;
  std::unique_ptr<remote_clients::RemoteClients> remote_clients_;
  std::unique_ptr<pairing::Pairing> pairing_;
  std::unique_ptr<cli_clients::CliClients> cli_clients_;
  std::unique_ptr<viewers::Viewers> viewers_;
  std::unique_ptr<terminal_stream::TerminalStream> terminal_stream_;
  std::unique_ptr<records::Records> records_;
  locks::Mutex<std::optional<std::set<std::string>>> presence_cache_{"presence cache"};
  locks::Mutex<std::optional<std::map<std::string, std::vector<std::string>>>> viewing_cache_{
      "viewing cache"};
  std::unique_ptr<account::Account> account_;
  std::atomic<bool> system_dark_{false};
  locks::Mutex<std::monostate> keeper_launch_{"keeper launch"};
  locks::Mutex<std::shared_ptr<pty_client::PtyClient>> keeper_{"pty client"};
  std::unique_ptr<notices::Notices> notices_;
  std::unique_ptr<pushes::Pushes> pushes_;
  locks::Mutex<std::vector<std::string>> resume_batch_{"resume batch"};
  // One reference per running writer thread of a keeper session, besides
  // this one: a handed-off shutdown waits for the others to go, so that no
  // typed input is left behind when the link closes.
  const std::shared_ptr<const bool> keeper_input_ = std::make_shared<const bool>(true);
  // One reference per running consumer thread besides this one, let go
  // only after the thread's last use of `Core`: `shutdown` waits for them.
  const std::shared_ptr<const bool> session_consumers_ = std::make_shared<const bool>(true);
  std::unique_ptr<bridges::Bridges> bridges_;
  std::unique_ptr<awake::KeepAwake> keep_awake_;
  std::unique_ptr<switches::Switches> switches_;
  std::unique_ptr<remote_access::RemoteAccess> remote_access_;
  std::atomic<bool> crash_reports_{true};
  std::atomic<bool> user_exit_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> stopping_{false};  // the periodic threads end
  std::unique_ptr<windows::Windows> windows_;
  // Last, so that it goes first: its monitor calls back into the others.
  std::unique_ptr<overlay::Overlay> overlay_;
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
