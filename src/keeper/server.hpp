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

#include "keeper/frame_queue.hpp"
#include "keeper/input_queue.hpp"
#include "keeper/lifecycle.hpp"
#include "keeper/output_credit.hpp"
#include "keeper/ring.hpp"
#include "platform/posix/fd.hpp"
#include "platform/pty/pty.hpp"
#include "shared/base/clock.hpp"
#include "shared/keeper_protocol/frame.hpp"
#include "shared/locks/mutex.hpp"

namespace keeper::server {

// The most metadata one session keeps. The keeper hands every session's
// metadata to each application in one welcome frame, so a few oversized
// ones would lock every application out; the host's record of a session is
// far smaller.
inline constexpr std::size_t max_meta_bytes = 64u << 10;

// Between the hang-up of a kill and its SIGKILL: time for a shell to save
// its history.
inline constexpr std::chrono::seconds kill_grace{2};

// One session: its terminal, its process and its kept output.
struct HostSession {
  HostSession(ring::Ring ring) : ring(std::move(ring)) {}
  HostSession(HostSession&&) = default;
  HostSession& operator=(HostSession&&) = default;
  ~HostSession();

  std::shared_ptr<InputQueue> input;
  // What the application has not taken in of the output sent to it.
  std::shared_ptr<OutputCredit> credit = std::make_shared<OutputCredit>();
  std::string meta;
  ring::Ring ring;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> exit_code;
  platform::posix::UniqueFd master;
  std::optional<platform::pty::Child> killer;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  // When the reader last read output (steady clock): output after a quiet
  // spell wakes the connection's writer.
  std::chrono::steady_clock::time_point last_output;
  bool attached = true;
  // A kill asked for: the hang-up went out, and the SIGKILL follows at this
  // time on the keeper's clock unless the process has ended (one timer per
  // session however many kills arrive).
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  // Ties the session's threads to this entry: a later session under the
  // same id has another number, and the old threads leave it alone.
  std::uint64_t number = 0;
};

struct State {
  // The keeper's time for departures, refreshes, kills and the watchdog:
  // the system's clock, or a test's manual clock, so the waits of the
  // lifecycle need not pass for real in a test.
  std::shared_ptr<base::Clock> clock;
  lifecycle::Clock::time_point now() const { return clock->now(); }
  lifecycle::Lifecycle lifecycle;
  std::unordered_map<std::string, HostSession> sessions;
  SenderRef app;  // present while an application is attached
  std::uint64_t app_number = 0;
  std::uint32_t app_pid = 0;  // what the application's hello says
  // The attached application says how much output it took in: sessions'
  // readers count what they send it and wait past their window.
  bool app_counts = false;
  // The process at the other end of the application's connection, as the
  // kernel saw it connect: whether it lives decides whether a newcomer may
  // take the slot (a hello's pid is only what the client claims).
  std::uint32_t app_peer_pid = 0;
  std::uint64_t connection_counter = 0;
  std::uint64_t session_counter = 0;

  // "Send to the application": dropped when none is attached. A queue past
  // its bound means the application stopped reading: it is treated as gone.
  // `session` and `prompt`: see FrameQueue::push.
  void send_to_app(std::string frame, std::string session = {}, bool prompt = false);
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
  explicit Host(std::shared_ptr<base::Clock> clock = base::system_clock());

  StateGuard lock() { return state_.lock(); }

  // The welcome for a connection being admitted (under the lock, before
  // the application slot changes).
  keeper_protocol::control::Welcome welcome(const State& state) const;
  static std::vector<keeper_protocol::SessionInfo> infos(const State& state);
  // The welcome as a frame, or why it cannot be sent: past the frame limit
  // its reader would end the connection on it. Logged.
  base::Result<std::string> welcome_frame(const State& state) const;
  // Tells a client that its connection is refused and why (a `spawned` with
  // request 0, the one message with an error text; a host reads it before
  // its welcome as the refusal). The caller then closes the connection.
  static void refuse(const FrameQueue::Sender& sender, std::string why);

  // Whether a newcomer may take the application slot (under the lock): it is
  // empty, a hand-off was announced, or the attached application's process
  // has ended.
  bool app_slot_free(const State& state) const;
  // Admits an application connection (under the lock) and closes the
  // connection of the application it replaces; answers its number.
  // `peer_pid`: the connecting process as the kernel reported it.
  std::uint64_t admit_app(State& state, const SenderRef& sender,
                          const keeper_protocol::control::Hello& hello,
                          std::optional<std::uint32_t> peer_pid, std::string welcome_frame);
  // Whether the connection with this number still holds the slot: a
  // replaced application's frames are not acted on.
  bool holds_app(std::uint64_t number);
  // The end of an application connection.
  void app_gone(std::uint64_t number, std::uint32_t pid);

  // One frame from an application connection, in arrival order.
  void on_app_frame(const SenderRef& sender, std::optional<keeper_protocol::Frame> frame);
  // One frame from a replace connection.
  void on_replace_frame(const SenderRef& sender, const std::optional<keeper_protocol::Frame>& frame,
                        std::uint32_t pid, const std::string& exe);

  // Opens and starts a session and puts it in the table (on a spawn thread).
  base::Result<std::optional<std::uint32_t>> install_session(
      const keeper_protocol::control::Spawn& spawn);

  // One watchdog decision and its action; first the SIGKILLs that are due.
  void watchdog_tick();

  // Kills every session and ends the process with status 0.
  [[noreturn]] void end_everything(std::string_view reason);

  std::uint32_t pid() const { return pid_; }

  // A seam for tests: when set (before the first spawn), runs first on each
  // session thread with its name, so a test can make one of them throw.
  // Never set in the keeper.
  std::function<void(const std::string& thread)> session_thread_hook;

  const std::string& exe() const { return exe_; }

  // Connections that are not the attached application: waiting for their
  // hello, replace clients, refused ones on their way out. Bounded (see
  // connection.hpp); the runtime's thread only.
  struct Guests {
    std::size_t open = 0;
    bool refusing = false;  // said in the log once per spell of refusals
  } guests;

 private:
  void spawn(const SenderRef& sender, keeper_protocol::control::Spawn spawn);
  void attach(const SenderRef& sender, const std::string& id);
  void kill(State& state, HostSession& session);
  // The SIGKILLs of kills whose grace has passed (under the lock).
  static void finish_kills(State& state);
  // Starts a session's writer, reader and waiter threads; the system's text
  // when one cannot be started (the others then end on their own).
  base::Result<void> start_session_threads(const std::string& id, std::uint64_t number,
                                           platform::posix::UniqueFd reader,
                                           platform::posix::UniqueFd writer,
                                           platform::pty::Child child,
                                           std::shared_ptr<InputQueue> input,
                                           std::shared_ptr<OutputCredit> credit);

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
