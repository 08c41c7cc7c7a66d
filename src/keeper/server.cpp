/*
 * Manages who holds the single application slot, what every session is told when that holder
 * changes, and the timed work of killing, relaunching and exiting. A connection takes the slot
 * through admit_app, which expects a welcome frame built beforehand, and loses it through
 * app_departed, which both app_gone and an overflowing send reach. Host methods given a State&
 * count on the caller holding the "host state" lock; the others here take it themselves. Slow
 * steps, such as waiting for processes to end, run on data copied or moved out under the lock.
 */
#include "keeper/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "shared/base/overload.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/ipc/utf8.hpp"
#include "shared/keeper_protocol/frame.hpp"
#include "shared/security/process.hpp"

namespace keeper::server {

namespace {

// The text with every byte that does not start a valid UTF-8 character
// replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    // A stray continuation byte (0x80 to 0xBF) also gets length 2 here; the validity check below
    // then turns it down.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The bounds test comes first, so a character cut off at the end is not read past: for the two
    // bytes 'a', 0xC3 the second asks for length 2 with one byte left and becomes U+FFFD.
    if (i + length <= bytes.size() && ipc::valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so a valid character right after a bad byte is still kept.
      ++i;
    }
  }
  return out;
}

// The keeper's own executable, as text; empty when it cannot be found.
std::string own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : lossy_utf8(path.string());
}

}  // namespace

void log(std::string_view message) {
  debug::log("terminal-keeper", message);
}

void exit_process(int status) {
  // _exit does not flush stdio buffers, so log lines still held there would be lost without this.
  std::fflush(nullptr);
  ::_exit(status);
}

namespace {

// The session a control message is about: its exit, size report and replay
// grids travel in that session's lane, behind the output sent before them.
std::string session_of(const keeper_protocol::Control& message) {
  namespace control = keeper_protocol::control;
  return std::visit(base::Overload{
                        [](const control::Exited& about) { return about.id; },
                        [](const control::Resized& about) { return about.id; },
                        [](const control::Grids& about) { return about.id; },
                        [](const auto&) { return std::string(); },
                    },
                    message);
}

bool sendable(const std::string& frame) {
  if (keeper_protocol::within_limit(frame)) return true;
  log(debug::format("a control frame of {} bytes is over the frame limit; not sent", frame.size()));
  return false;
}

}  // namespace

void send_control(const FrameQueue::Sender& sender, const keeper_protocol::Control& message) {
  std::string frame = keeper_protocol::encode_control(message);
  if (sendable(frame)) sender.push(std::move(frame), session_of(message));
}

HostSession::~HostSession() {
  // A moved-from session has null pointers here, so destroying it closes nothing. The defaulted
  // move assignment does not run this destructor, so an entry about to be overwritten must first
  // be moved out, as install_session does, or its queues would stay open.
  if (input) input->close();
  if (credit) credit->close();
}

void State::send_to_app(std::string frame, std::string session, bool prompt) {
  if (!app) return;
  if (app->push(std::move(frame), std::move(session), prompt) != FrameQueue::Pushed::overflow) {
    return;
  }
  log(debug::format("app pid={} stopped reading ({} bytes waiting); closing its connection",
                    app_pid, FrameQueue::default_limit));
  // This also clears app_counts, so a session reader that has just sent through here charges no
  // credit for a frame the application will not take in.
  app_departed(now());
}

void State::send_to_app(const keeper_protocol::Control& message) {
  if (!app) return;
  std::string frame = keeper_protocol::encode_control(message);
  if (sendable(frame)) send_to_app(std::move(frame), session_of(message));
}

void State::app_departed(std::chrono::steady_clock::time_point now) {
  bool refresh = lifecycle.departed(app_pid, now);
  app.reset();
  app_counts = false;
  for (auto& [id, session] : sessions) {
    session.attached = false;
    // Nobody will report the departed application's outstanding output as consumed, so the count
    // is dropped; a reader held back by it could otherwise wait for good.
    session.credit->clear();
  }
  const char* reason = refresh             ? "closed by a refresh"
                       : lifecycle.handoff ? "handoff"
                                           : "no goodbye";
  log(debug::format("app pid={} left ({})", app_pid, reason));
}

Host::Host(std::shared_ptr<base::Clock> clock)
    : pid_(static_cast<std::uint32_t>(::getpid())), exe_(own_executable()) {
  // State::now() dereferences the clock, so it has to be in place before anything asks for the
  // time.
  state_.lock()->clock = std::move(clock);
}

std::vector<keeper_protocol::SessionInfo> Host::infos(const State& state) {
  std::vector<keeper_protocol::SessionInfo> out;
  out.reserve(state.sessions.size());
  for (const auto& [id, session] : state.sessions) {
    // Ended sessions are listed too, with their exit code, until they are removed from the table;
    // the order is that of the hash map and means nothing.
    out.push_back({id, session.pid, session.cols, session.rows, session.meta, session.exit_code});
  }
  return out;
}

keeper_protocol::control::Welcome Host::welcome(const State& state) const {
  keeper_protocol::control::Welcome welcome;
  welcome.host_pid = pid_;
  welcome.host_exe = exe_;
  // Built before the slot changes, so this names the application about to be replaced, if there is
  // one.
  if (state.app) welcome.app_pid = state.app_pid;
  welcome.sessions = infos(state);
  return welcome;
}

base::Result<std::string> Host::welcome_frame(const State& state) const {
  std::string frame = keeper_protocol::encode_control(welcome(state));
  // Checking the size before admission means an oversized welcome leaves the present application
  // in its slot.
  if (keeper_protocol::within_limit(frame)) return frame;
  std::string why = debug::format(
      "the terminal keeper holds {} session(s) whose welcome of {} bytes is over the frame "
      "limit of {} bytes",
      state.sessions.size(), frame.size(), keeper_protocol::max_frame_length);
  log(why + "; the connection is refused");
  return base::fail(std::move(why));
}

void Host::refuse(const FrameQueue::Sender& sender, std::string why) {
  send_control(sender, keeper_protocol::control::Spawned{0, std::nullopt, std::move(why)});
}

bool Host::app_slot_free(const State& state) const {
  return !state.app || state.lifecycle.handoff ||
         !security::imp::process_alive(static_cast<std::int32_t>(state.app_peer_pid));
}

std::uint64_t Host::admit_app(State& state, const SenderRef& sender,
                              const keeper_protocol::control::Hello& hello,
                              std::optional<std::uint32_t> peer_pid, std::string welcome_frame) {
  std::uint64_t number = ++state.connection_counter;
  // The newcomer receives a session's output only after it attaches to it, and starts with none of
  // its predecessor's unconsumed bytes counted against it.
  for (auto& [id, session] : state.sessions) {
    session.attached = false;
    session.credit->clear();
  }
  state.app_counts = hello.protocol >= keeper_protocol::consumed_protocol;
  // Queued before the slot is filled and under the same lock, so nothing sent through send_to_app
  // can get ahead of the welcome.
  sender->push(std::move(welcome_frame));
  // The application replaced (it died, or handed off) keeps no hold on the
  // sessions: its connection closes and nothing more it sends is acted on.
  if (state.app) state.app->queue().close_connection();
  state.app = sender;
  state.app_number = number;
  state.app_pid = hello.pid;
  // Without a pid from the kernel, the one claimed in the hello has to serve for the liveness test
  // in app_slot_free.
  state.app_peer_pid = peer_pid.value_or(hello.pid);
  state.lifecycle.admitted(hello.exe, hello.relaunch, state.now());
  log(debug::format("app connected pid={} exe={} sessions={}", hello.pid, hello.exe,
                    state.sessions.size()));
  return number;
}

bool Host::holds_app(std::uint64_t number) {
  auto state = lock();
  // True only for the moment of the lock: another application may be admitted right after it is
  // released.
  return state->app && state->app_number == number;
}

void Host::app_gone(std::uint64_t number, std::uint32_t pid) {
  auto state = lock();
  // A replaced connection ends after its successor is in place: if number 4 closes while the slot
  // holds number 5, it must not empty the slot.
  if (!state->app || state->app_number != number) return;
  (void)pid;  // the slot's pid is the one this connection's hello gave
  state->app_departed(state->now());
}

void Host::end_everything(std::string_view reason) {
  std::unordered_map<std::string, HostSession> sessions;
  {
    auto state = lock();
    // With the table emptied, session threads that take the lock later find no entry and leave;
    // the lock is free during the wait below.
    sessions.swap(state->sessions);
  }
  log(debug::format("ending {} session(s) and exiting: {}", sessions.size(), reason));
  // A hang-up first, so shells can save their history; whatever still runs
  // after a second is killed before the keeper goes.
  std::vector<platform::pty::Child> children;
  for (auto& [id, session] : sessions) {
    if (session.killer) children.push_back(*session.killer);
  }
  sessions.clear();
  for (auto& child : children) child.send_hang_up();
  // Real time rather than the keeper's clock, because the loop really sleeps: at most about 100
  // rounds of 10 ms, and none when there are no children.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto running = [&] {
    return std::any_of(children.begin(), children.end(), [](auto& c) { return !c.ended(); });
  };
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& child : children) child.kill();
  exit_process(0);
}

void Host::watchdog_tick() {
  lifecycle::Decision decision;
  std::optional<std::string> executable;
  std::vector<std::string> arguments;
  bool clean = false;
  std::size_t live = 0;
  {
    auto state = lock();
    // Runs before the early return below, so due kills are carried out while an application is
    // attached as well.
    finish_kills(*state);
    if (state->app) {
      // Idle time has to start afresh once the application leaves, so an earlier start must not
      // survive.
      state->lifecycle.idle_since.reset();
      return;
    }
    // Only sessions without an exit code count: three sessions of which one has exited give 2.
    for (const auto& [id, session] : state->sessions) live += session.exit_code ? 0 : 1;
    decision = lifecycle::decide(state->lifecycle, live, state->now());
    executable = state->lifecycle.executable;
    arguments = lifecycle::relaunch_args(state->lifecycle.relaunch_arguments);
    clean = lifecycle::wants_clean_environment(state->lifecycle);
  }
  // From here on the lock is released and only the copies are used, so logging and relaunching
  // hold up no session thread.
  switch (decision) {
    case lifecycle::Decision::nothing:
      return;
    case lifecycle::Decision::exit:
      log("no sessions and no app; exiting");
      exit_process(0);
    case lifecycle::Decision::give_up:
      // The shells are what the keeper is for: they wait for whichever
      // application connects next.
      log(debug::format(
          "the app could not be restarted ({}); no more relaunches, keeping {} session(s) for "
          "the next app that connects",
          executable ? debug::format("{} relaunches within {} s", lifecycle::budget,
                                     std::chrono::duration_cast<std::chrono::seconds>(
                                         lifecycle::budget_window)
                                         .count())
                     : std::string("its executable is unknown"),
          live));
      return;
    case lifecycle::Decision::relaunch:
      lifecycle::relaunch(*executable, arguments, clean);
      return;
  }
}

void Host::finish_kills(State& state) {
  const auto now = state.now();
  for (auto& [id, session] : state.sessions) {
    // A hang-up at 10 s sets kill_at to 12 s: a tick at 11.9 s passes over it, and the first tick
    // at or after 12 s kills.
    if (!session.kill_at || now < *session.kill_at) continue;
    // Clearing the time makes this fire once per request and lets Host::kill, which ignores
    // requests while one is pending, accept a new one.
    session.kill_at.reset();
    if (session.killer) session.killer->kill();
  }
}

}  // namespace keeper::server
