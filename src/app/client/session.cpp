/*
 * Keeps the application connected to its host with one loop on its own thread, which connects,
 * exchanges Hello and Welcome, serves the connection until it ends and then decides how to go on.
 * run holds the control flow: attempt reports connected, refused or failed, on_refusal turns a
 * refusal into an action, and serve_connection blocks for as long as the connection lives.
 * started_ and replacing_ belong to the loop thread alone and carry what was already tried from
 * one round to the next. stop reaches the loop from outside through stopping_, live_fd_ and the
 * prompt.
 */
#include "app/client/session.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/write_all.hpp"
#include "shared/base/outbound_queue.hpp"
#include "shared/build_id/build_id.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/ipc/unix.hpp"

namespace client {
namespace {

using Clock = std::chrono::steady_clock;
using FrameQueue = base::OutboundQueue<std::string>;

constexpr const char* not_started = "Quorvane's host did not start.";
constexpr const char* other_session = "Quorvane's host is running in another Windows session.";

std::string could_not_start(const std::string& error) {
  return "Quorvane could not start its host: " + error;
}

// Reads one frame within the deadline; none on timeout, error or end.
std::optional<base::Result<desktop_pipe::PipeFrame>> read_one(int fd, Clock::time_point deadline) {
  // The deadline covers the whole frame: each pass polls only for the time left, so bytes that
  // trickle in do not extend it.
  desktop_pipe::frame::FrameReader reader;
  char buffer[4096];
  std::string pending;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // One byte at a time past the envelope would be slow; the Welcome is
    // small and nothing else is read here, so whole reads are fine: the
    // host sends nothing before it has our Hello.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
    if (n <= 0) return std::nullopt;
    // Take only what this frame needs, so later frames stay in the socket
    // for the read loop.
    std::size_t used = reader.put(std::string_view(buffer, static_cast<std::size_t>(n)));
    // The reader has already consumed these bytes from the peeked copy; this takes the same number
    // off the socket so both stay in step.
    if (::recv(fd, buffer, used, 0) != static_cast<ssize_t>(used)) return std::nullopt;
    if (reader.failed()) return base::Result<desktop_pipe::PipeFrame>(base::fail(reader.error()));
    if (reader.done()) return reader.take();
  }
}

}  // namespace

// Rests on its arguments alone. An older host is to be replaced and a newer one makes the
// application restart, but only once: with relaunched_for_host set, the same refusal gives a
// message, which keeps the application from restarting forever.
RefusalDecision on_refusal(const std::optional<desktop_pipe::Refusal>& refusal,
                           bool relaunched_for_host) {
  using Kind = RefusalDecision::Kind;
  if (!refusal) return {Kind::fail, "Quorvane's host would not take this window."};
  if (auto* mismatch = std::get_if<desktop_pipe::refusal::BuildMismatch>(&*refusal)) {
    if (!mismatch->host_newer) return {Kind::replace_host, {}};
    if (!relaunched_for_host) return {Kind::relaunch, {}};
    return {Kind::fail,
            "Quorvane's host is a newer build than this app, and restarting the app did not "
            "change that. Update or reinstall Quorvane so the app and its host match."};
  }
  if (std::holds_alternative<desktop_pipe::refusal::WrongSession>(*refusal)) {
    return {Kind::fail, other_session};
  }
  if (std::holds_alternative<desktop_pipe::refusal::Busy>(*refusal)) {
    return {Kind::fail, "Another Quorvane window is already connected to its host."};
  }
  return {Kind::fail, "Quorvane's host would not take this window."};
}

// The result of one try. With connected, fd belongs to the caller, who must close it. With
// refused, refusal may still be empty, which on_refusal answers with a general message. Everything
// else is failed and is tried again until the round ends.
struct Session::Attempt {
  enum class Kind { failed, connected, refused };
  Kind kind = Kind::failed;
  int fd = -1;
  std::optional<desktop_pipe::Refusal> refusal;
};

Session::Session(std::shared_ptr<Connection> connection, std::shared_ptr<HostPrompt> prompt,
                 std::shared_ptr<Startup> startup, SessionHooks hooks, SessionTimes times)
    : connection_(std::move(connection)),
      prompt_(std::move(prompt)),
      startup_(std::move(startup)),
      hooks_(std::move(hooks)),
      times_(times) {}

// The loop uses this object's members, so it must have ended before they go. A hook runs on the
// loop's thread and must not destroy the Session, since a thread cannot join itself.
Session::~Session() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void Session::start() {
  thread_ = std::thread(debug::with_thread_tag("client-session", [this] { run(); }));
}

// The flag is set first so that a loop woken by either later step finds it set. Stopping the
// prompt ends a wait for the user, and the shutdown makes a blocking read on the live connection
// return.
void Session::stop() {
  stopping_.store(true);
  prompt_->stop();
  int fd = live_fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Sleeps in slices of at most 20 ms so that stop is noticed soon. False means the loop is stopping
// and the caller should return.
bool Session::sleep_for(std::chrono::milliseconds time) {
  auto until = Clock::now() + time;
  while (Clock::now() < until) {
    if (stopping_.load()) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
  }
  return !stopping_.load();
}

desktop_pipe::Hello Session::hello(bool first,
                                   const std::vector<desktop_pipe::ReopenWindow>& reopen) {
  desktop_pipe::Hello hello;
  hello.build = build_id::BuildId::current(app_version);
  hello.pid = static_cast<std::uint32_t>(::getpid());
  hello.identifier = std::string(desktop_pipe::bundle_identifier);
  hello.reason = first ? (startup_->relaunched() ? "relaunch" : "launch") : "reconnect";
  hello.windows = hooks_.windows ? hooks_.windows() : std::vector<desktop_pipe::ClientWindow>{};
  // The project comes from connection_ by window label, replacing whatever the windows hook filled
  // in.
  for (auto& window : hello.windows) window.project_id = connection_->project_of(window.label);
  hello.focus_session = startup_->focus_session();
  // Windows to reopen go out only until the first connection is made; a reconnect must not ask for
  // them again.
  if (first) hello.reopen = reopen;
  return hello;
}

// Makes one complete try; any early return closes the socket through its UniqueFd. A try can
// outlast its round: with the default times, a host that accepts the connection but stays silent
// holds it for 10 s of welcome_wait, though the first round is 1.5 s.
Session::Attempt Session::attempt(bool first,
                                  const std::vector<desktop_pipe::ReopenWindow>& reopen) {
  auto outcome = ipc::unix::connect(hooks_.endpoint, Clock::now() + times_.lock_retry);
  auto* stream = std::get_if<ipc::unix::UniqueFd>(&outcome);
  if (stream == nullptr) return {};
  auto credentials = ipc::unix::peer_credentials(stream->get());
  // The peer is checked before the Hello is written, so the window list and focus session do not
  // go to a process of another user or session.
  if (!credentials ||
      !ipc::unix::peer_info(credentials->uid, credentials->pid).is_same_user_and_session()) {
    return {};
  }
  desktop_pipe::Hello message = hello(first, reopen);
  if (!platform::posix::write_all(
          stream->get(), desktop_pipe::frame::encode_json(desktop_pipe::ClientMsg(message)))) {
    return {};
  }
  auto frame = read_one(stream->get(), Clock::now() + times_.welcome_wait);
  if (!frame || !*frame) return {};
  auto* json = std::get_if<desktop_pipe::JsonFrame>(&**frame);
  if (json == nullptr) return {};
  auto host_message = desktop_pipe::read_host_msg(json->text);
  if (!host_message) return {};
  auto* welcome = std::get_if<desktop_pipe::Welcome>(&*host_message);
  if (welcome == nullptr) return {};
  // Stored before accepted is examined, so a refusing host sets the switch too.
  crash_reports_switch().store(welcome->crash_reports, std::memory_order_release);
  if (welcome->accepted) {
    // The focus session went out in this Hello; one stored meanwhile by a
    // second launch stays for the host to hear once connected.
    startup_->clear_focus_session_if(message.focus_session);
    // release hands the descriptor to the caller; without it the socket would close on return.
    return {Attempt::Kind::connected, stream->release(), std::nullopt};
  }
  return {Attempt::Kind::refused, -1, welcome->refusal};
}

// True means only that the launch went through; whether the host answers is found out by the next
// round. On false the fail hook has already been called, so run simply returns.
bool Session::start_host(bool replace) {
  prompt_->set("starting");
  auto started = hooks_.launch_host(replace);
  if (!started) {
    hooks_.fail(could_not_start(started.error()));
    return false;
  }
  return true;
}

// Each pass of the outer loop is one round: it tries to connect until wait runs out, then serves
// the connection or picks the next step. The pass before sets wait; by default that is 1.5 s at
// first, 5 s after a loss and 60 s after a start or a handoff.
void Session::run() {
  std::vector<desktop_pipe::ReopenWindow> reopen = take_reopen();
  bool first = true;
  std::chrono::milliseconds wait = times_.first_round;
  while (!stopping_.load()) {
    // While a started host is awaited the windows already show "starting", which this must not
    // overwrite.
    if (!started_) prompt_->set(first ? "connecting" : "lost");
    auto deadline = Clock::now() + wait;
    std::optional<desktop_pipe::Refusal> last_refusal;
    bool refused = false;
    int fd = -1;
    for (;;) {
      if (stopping_.load()) return;
      // Only the latest try counts: if an older host refused and then went away, the round ends as
      // unanswered, not as refused.
      last_refusal.reset();
      Attempt tried = attempt(first, reopen);
      if (tried.kind == Attempt::Kind::connected) {
        fd = tried.fd;
        break;
      }
      if (tried.kind == Attempt::Kind::refused) {
        auto* mismatch = tried.refusal
                             ? std::get_if<desktop_pipe::refusal::BuildMismatch>(&*tried.refusal)
                             : nullptr;
        if (replacing_ && mismatch != nullptr && !mismatch->host_newer) {
          // The old host still answers while it hands over: keep trying.
          last_refusal = tried.refusal;
        } else {
          last_refusal = tried.refusal;
          refused = true;
          break;
        }
      }
      // Tested after the try, so even a very short round makes one attempt.
      if (Clock::now() >= deadline) {
        refused = last_refusal.has_value();
        break;
      }
      if (!sleep_for(times_.retry_pause)) return;
    }
    if (fd >= 0) {
      bool was_first = first;
      first = false;
      // A connection wipes the record of what was tried, so a later loss may start or replace a
      // host again.
      started_ = false;
      replacing_ = false;
      reopen.clear();
      serve_connection(fd, was_first);
      if (stopping_.load()) return;
      // The note decides what follows: "exit" ends the application, "handoff" allows 60 s for a
      // successor by default, and anything else gets the 5 s of an ordinary loss.
      auto note = connection_->set_down(host_not_running);
      if (note == "exit") {
        hooks_.quit();
        return;
      }
      wait = note == "handoff" ? times_.handoff_round : times_.loss_round;
      continue;
    }
    if (refused) {
      // The relaunch mark counts only before the first connection. A newer host met after that
      // earns a fresh restart.
      RefusalDecision decision = on_refusal(last_refusal, first && startup_->relaunched_for_host());
      switch (decision.kind) {
        case RefusalDecision::Kind::relaunch:
          hooks_.relaunch(true);
          return;
        case RefusalDecision::Kind::fail:
          hooks_.fail(decision.message);
          return;
        case RefusalDecision::Kind::replace_host:
          // After one start or replacement without a connection since, an older host ends in a
          // message rather than another replacement.
          if (started_) {
            hooks_.fail("Quorvane could not replace its older host.");
            return;
          }
          started_ = true;
          // Makes the next round put up with refusals from the older host until the deadline,
          // instead of stopping at the first.
          replacing_ = true;
          if (!prompt_->wait_for_user("hostOlder", hooks_.open_waiting_window)) return;
          if (!start_host(true)) return;
          wait = times_.started_round;
          continue;
      }
    }
    // Nothing answered.
    if (started_) {
      hooks_.fail(not_started);
      return;
    }
    std::optional<HostOwnerSeen> owner = hooks_.find_host_owner();
    // A host is there but does not answer yet. It is given a long round without launching another
    // beside it; setting started_ makes further silence final.
    if (owner && owner->same_session && !owner->legacy_ui) {
      prompt_->set("starting");
      started_ = true;
      wait = times_.started_round;
      continue;
    }
    // With an owner that cannot simply be waited for, the first connection goes on to launch
    // without asking, while after a loss the application ends with a message.
    if (owner) {
      if (!first) {
        hooks_.fail(other_session);
        return;
      }
    } else if (!hooks_.background_on() && !hooks_.terminals_waiting()) {
      if (!prompt_->wait_for_user("missing", hooks_.open_waiting_window)) return;
    }
    if (!start_host(false)) return;
    started_ = true;
    wait = times_.started_round;
  }
}

// Owns fd from here on and returns once the connection has ended. This thread reads while a second
// one writes, so whoever sends only queues a frame. The sender given to connection_ shares the
// queue and outlives this call until run calls set_down.
void Session::serve_connection(int fd, bool first) {
  platform::posix::UniqueFd stream(fd);
  // Published before stopping_ is tested below, so however stop races with this, either it finds
  // the descriptor and shuts it down or the loop sees the flag.
  live_fd_.store(fd);
  auto queue = std::make_shared<FrameQueue>(FrameQueue::Bound{});
  std::thread writer(debug::with_thread_tag("client-writer", [queue, fd] {
    std::optional<std::string> frame;
    while (queue->wait_pop(frame) == FrameQueue::Popped::item) {
      if (!platform::posix::write_all(fd, *frame)) {
        queue->close();
        return;
      }
      frame.reset();
    }
  }));
  connection_->set_up([queue](std::string frame) {
    return queue->push(std::move(frame)) == FrameQueue::Pushed::queued;
  });
  prompt_->set("connected");
  // Reloading comes after set_up so that a reloaded page already has a connection to send on.
  if (!first) hooks_.reload_all();

  desktop_pipe::frame::FrameReader reader;
  std::string buffer(64 * 1024, '\0');
  bool ended = false;
  while (!ended && !stopping_.load()) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    // One read may bring several frames or part of one. put tells how much it used, the rest goes
    // round again, and a partial frame stays in the reader until the next read.
    while (!bytes.empty()) {
      // While the pages are this far behind, nothing more is taken from the
      // pipe, so the host's own bound holds its sessions back.
      while (hooks_.page_backlog && hooks_.page_backlog() > page_backlog_limit &&
             !stopping_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::size_t used = reader.put(bytes);
      bytes.remove_prefix(used);
      if (reader.failed()) {
        ended = true;
        break;
      }
      if (!reader.done()) continue;
      auto frame = reader.take();
      if (!frame) {
        ended = true;
        break;
      }
      if (auto* json = std::get_if<desktop_pipe::JsonFrame>(&*frame)) {
        auto message = desktop_pipe::read_host_msg(json->text);
        if (!message) {
          debug::log("client", "unreadable message: " + message.error());
          // The frame itself was whole, so the stream is still in step and only this message is
          // dropped. A reader failure loses the frame boundaries and therefore ends the
          // connection.
          continue;
        }
        hooks_.handle(std::move(*message));
      } else {
        hooks_.data(std::get<desktop_pipe::DataFrame>(std::move(*frame)));
      }
    }
  }
  // Withdrawn before the descriptor closes, so that a later stop does not pick up a number that
  // may by then belong to something else.
  live_fd_.store(-1);
  queue->finish();
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown frees a writer blocked on the socket. The join must come before stream closes the
  // descriptor on return, because the writer uses the bare number.
  writer.join();
}

}  // namespace client
