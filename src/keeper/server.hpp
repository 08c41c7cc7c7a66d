// The keeper's server object: one mutex, "host state", over the keeper's one
// shared state, held by every task and thread of the keeper. The state is
// the session table, the application slot (the frame queue of the one
// admitted application connection) and the lifecycle record the watchdog
// decides on.
//
// Lock rule: "host state" is held only for short work and never across a
// socket write or a wait; frames are only put on connection queues under it
// (their own leaf locks). Session threads take it to push output and report
// exits; the runtime's tasks to handle frames and tick the watchdog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/keeper_protocol/frame.hpp"
#include "keeper/frame_queue.hpp"
#include "keeper/input_queue.hpp"
#include "keeper/lifecycle.hpp"
#include "keeper/ring.hpp"
#include "platform/posix/fd.hpp"
#include "platform/pty/pty.hpp"
#include "shared/locks/mutex.hpp"

namespace keeper::server {

// One session: its terminal, its process and its kept output.
struct HostSession {
  HostSession(ring::Ring ring) : ring(std::move(ring)) {}
  HostSession(HostSession&&) = default;
  HostSession& operator=(HostSession&&) = default;
  ~HostSession();

  std::shared_ptr<InputQueue> input;
  std::string meta;
  ring::Ring ring;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> exit_code;
  platform::posix::UniqueFd master;
  std::optional<platform::pty::Child> killer;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool attached = true;
  // Ties the session's threads to this entry: a later session under the
  // same id has another number, and the old threads leave it alone.
  std::uint64_t number = 0;
};

struct State {
  // The keeper's time for departures, refreshes and the watchdog.
  lifecycle::Now now;
  lifecycle::Lifecycle lifecycle;
  std::unordered_map<std::string, HostSession> sessions;
  SenderRef app;  // present while an application is attached
  std::uint64_t app_number = 0;
  std::uint32_t app_pid = 0;
  std::uint64_t connection_counter = 0;
  std::uint64_t session_counter = 0;

  // "Send to the application": dropped when none is attached. A queue past
  // its bound means the application stopped reading: it is treated as gone.
  void send_to_app(std::string frame);
  void send_to_app(const keeper_protocol::Control& message);

  // The current application leaves: the slot empties, every session is
  // detached and the departure is recorded. Logs "app pid={} left ({})".
  void app_departed(std::chrono::steady_clock::time_point now);
};

using StateGuard = locks::Mutex<State>::Guard;

// The keeper's server, which hosts the sessions (not the host process, the
// keeper's application).
class Host : public std::enable_shared_from_this<Host> {
 public:
  explicit Host(lifecycle::Now now = lifecycle::steady_now());

  StateGuard lock() { return state_.lock(); }

  // The welcome for a connection being admitted (under the lock, before
  // the application slot changes).
  keeper_protocol::control::Welcome welcome(const State& state) const;
  static std::vector<keeper_protocol::SessionInfo> infos(const State& state);

  // Admits an application connection (under the lock); answers its number.
  std::uint64_t admit_app(State& state, const SenderRef& sender,
                          const keeper_protocol::control::Hello& hello,
                          keeper_protocol::control::Welcome welcome);
  // The end of an application connection.
  void app_gone(std::uint64_t number, std::uint32_t pid);

  // One frame from an application connection, in arrival order.
  void on_app_frame(const SenderRef& sender, std::optional<keeper_protocol::Frame> frame);
  // One frame from a replace connection.
  void on_replace_frame(const SenderRef& sender, const std::optional<keeper_protocol::Frame>& frame,
                        std::uint32_t pid, const std::string& exe);

  // Opens and starts a session and puts it in the table (on a spawn thread).
  base::Result<std::optional<std::uint32_t>> install_session(const keeper_protocol::control::Spawn& spawn);

  // One watchdog decision and its action.
  void watchdog_tick();

  // Kills every session and ends the process with status 0.
  [[noreturn]] void end_everything(std::string_view reason);

  std::uint32_t pid() const { return pid_; }

  // A seam for tests: when set (before the first spawn), runs first on each
  // session thread with its name, so a test can make one of them throw.
  // Never set in the keeper.
  std::function<void(const std::string& thread)> session_thread_hook;

  const std::string& exe() const { return exe_; }

 private:
  void spawn(const SenderRef& sender, keeper_protocol::control::Spawn spawn);
  void attach(const SenderRef& sender, const std::string& id);
  // Starts a session's writer, reader and waiter threads; the system's text
  // when one cannot be started (the others then end on their own).
  std::optional<std::string> start_session_threads(const std::string& id, std::uint64_t number,
                                                   platform::posix::UniqueFd reader,
                                                   platform::posix::UniqueFd writer,
                                                   platform::pty::Child child,
                                                   std::shared_ptr<InputQueue> input);

  locks::Mutex<State> state_{"host state"};
  std::uint32_t pid_;
  std::string exe_;
};

// Encodes a control message and puts it on a connection's queue. One that
// would pass the frame limit (it echoes outside text, such as an unknown
// session id of megabytes) is logged and not sent: its reader would end the
// connection on it.
void send_control(const FrameQueue::Sender& sender, const keeper_protocol::Control& message);

// One log line under "terminal-keeper".
void log(std::string_view message);

// Ends the process at once with `status`, without running destructors: the
// session threads may still be running.
[[noreturn]] void exit_process(int status);

}  // namespace keeper::server
