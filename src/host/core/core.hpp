// The host's central object: one per host process, built once by
// `Core::create` from the loaded store and the desktop link, shared by every
// thread of the host. Its methods are the host's operations, one file per
// area in this folder.
//
// Locks, in the only order in which two may be held together (see
// docs/architecture.md): "keeper launch" before "pty client"; "desktop state"
// is held for short, non-blocking stretches and never while the keeper is
// asked anything; "pty client" and "resume batch" are leaves. No thread holds
// a lock while it waits on a channel, a child or the keeper.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/core/clients.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/session.hpp"
#include "host/local_messages/local_messages.hpp"
#include "host/messages/server_message.hpp"
#include "host/models/project.hpp"
#include "host/models/shell.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/store/desktop_store.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace core {

// The host state behind "desktop state".
struct Inner {
  explicit Inner(store::DesktopStore store) : store(std::move(store)) {}

  store::DesktopStore store;
  // Projects that exist while a session or window needs them; never stored.
  std::unordered_map<std::string, models::Project> temporary_projects;
  // Project ids, persistent and temporary, in the user's order.
  std::vector<std::string> project_order;
  std::unordered_map<std::string, ManagedSession> sessions;
  std::vector<std::string> session_order;  // session ids in tab order
  // project id -> its remembered selected session.
  std::unordered_map<std::string, std::string> selected_sessions;
  // Which windows show which session's output: session id -> window labels.
  // (The window clients with their current project come with the windows.)
  std::unordered_map<std::string, std::vector<std::string>> session_windows;
  std::optional<std::string> current_project;
  std::optional<std::string> pinned_project;
  std::vector<models::ShellProfile> profiles;  // found at start
  // Session id -> the viewer key of the client whose sizes apply to it.
  std::unordered_map<std::string, std::string> size_owners;
  // Later: pairing grants and the host secret.

  // The session order's ids that exist, then the other sessions by
  // createdAt, then id.
  std::vector<std::string> ordered_session_ids() const;
  void pin_project(std::string id);
};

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
};

// Arguments of a new session.
struct SpawnRequest {
  std::string project_id;
  models::ShellProfile profile;
  std::string folder;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size;  // (cols, rows)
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
  void shutdown();
  void mark_user_exit();
  void set_exiting() { exiting_.store(true); }
  bool exiting() const { return exiting_.load(); }
  // A host in another session takes over: the sessions end with this host
  // and the main loop is asked to end. The caller logs why.
  void end_for_takeover();
  // Hands every session to the keeper and ends the main loop.
  void hand_off_for_update();
  // The session records come with their own work; nothing to save yet.
  void save_session_records() {}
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

  // Clients: remote devices and command-line terminal clients. Each call
  // takes "remote clients" and "desktop state" itself, never both at once;
  // none may be called with either held.
  void add_direct_client(const std::string& client_id, const gate::GateIdentity& identity,
                         remote::ClientSink sink, remote::CloseSignal closer);
  void remove_client(const std::string& client_id);
  // Queues the message on the client's outbound queue; an unknown client or
  // an ended queue drops it.
  void send_to_client(const std::string& client_id, const messages::ServerMessage& message);
  void send_error(const std::string& client_id, std::optional<std::string> request_id,
                  std::string code, std::string message);
  // One text from the client, in arrival order; every answer goes to its
  // outbound queue.
  void handle_client_raw(const std::string& client_id, const std::string& text);
  models::HostSnapshot snapshot();
  // The snapshot to every client.
  void broadcast_to_clients();
  // Output text at its stream offset to every client watching the session.
  void send_terminal_output(const std::string& id, const std::string& text, std::uint64_t offset);

  // Viewers on clients and their sizes.
  void attach_remote_viewer(const std::string& client_id, const std::string& session_id,
                            std::uint16_t cols, std::uint16_t rows, bool claim);
  void detach_remote_viewer(const std::string& client_id, const std::string& session_id);
  void resize_remote_viewer(const std::string& client_id, const std::string& session_id,
                            std::uint16_t cols, std::uint16_t rows, bool claim);
  void write_remote_input(const std::string& client_id, const std::string& session_id,
                          std::string bytes,
                          std::optional<std::pair<std::uint16_t, std::uint16_t>> size);
  messages::ServerMessage session_buffer_message(const std::string& request_id,
                                                 const std::string& session_id,
                                                 const std::optional<std::string>& from_stream,
                                                 std::optional<std::uint64_t> from_offset);

  // Command-line terminal clients.
  void add_local_client(const std::string& client_id, remote::ClientSink sink,
                        remote::CloseSignal closer);
  void handle_local_raw(const std::string& client_id, const std::string& text);
  void execute_local_message(const std::string& client_id,
                             const local_messages::LocalMessage& message);
  void remove_local_client(const std::string& client_id);
  bool detach_local_session(const std::string& session_id);
  bool unbind_local_session(const std::string& client_id, const std::string& session_id);
  bool has_session(const std::string& session_id);
  void send_local_value(const std::string& client_id, const nlohmann::json& value);
  // The entries of "local.sessions": each session of the snapshot with its
  // project's name, whether a local client holds it and who shows it.
  nlohmann::json local_session_list(const models::HostSnapshot& snapshot);
  // Brings the session forward in the desktop application.
  void focus_session(std::string_view reason, const std::string& id);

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

 private:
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
  void spawn_resume_deadline();
  void flush_handed_off(pty_client::PtyClient& client);
  // Wraps a keeper session's write so that its writer thread holds
  // `keeper_input_` until it has handed its last block to the link.
  std::function<base::Result<void>(std::string_view)> keeper_write(
      std::shared_ptr<pty_client::HostedWriter> writer);

  std::shared_ptr<DesktopLink> link_;
  locks::Mutex<Inner> state_;
  locks::Mutex<ClientRegistry> clients_{"remote clients"};
  // Later: "presence cache", "viewing cache", "default
  // terminal cache", "firewall status", "overlay", "gate", the port-bridge
  // locks; taken only after "desktop state" is released.
  std::string gate_secret_;
  locks::Mutex<std::monostate> keeper_launch_{"keeper launch"};
  locks::Mutex<std::shared_ptr<pty_client::PtyClient>> keeper_{"pty client"};
  // Later: "pending focus", keep-awake, notice outbox and recalls, push sender.
  locks::Mutex<std::vector<std::string>> resume_batch_{"resume batch"};
  CoreOptions options_;
  // One reference per running writer thread of a keeper session, besides
  // this one: a handed-off shutdown waits for the others to go, so that no
  // typed input is left behind when the link closes.
  const std::shared_ptr<const bool> keeper_input_ = std::make_shared<const bool>(true);

  std::atomic<std::uint64_t> client_sequence_{0};
  std::atomic<bool> crash_reports_{true};
  std::atomic<bool> user_exit_{false};
  std::atomic<bool> exiting_{false};
};

// How long a shutdown after a hand-off waits for the keeper link to carry
// what is queued and close; the same bound as the wait for a keeper that was
// told to shut down.
inline constexpr std::chrono::seconds handed_off_flush_limit{3};

// n bytes from the system's secure generator as URL-safe base64 without
// padding.
std::string random_token(std::size_t n);

// The process-wide weak reference to Core; only the first call stores it.
void set_global_core(std::weak_ptr<Core> core);
std::shared_ptr<Core> global_core();

}  // namespace core
