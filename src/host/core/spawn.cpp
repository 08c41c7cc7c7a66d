// Starting a terminal session: in a pseudo-terminal of the keeper when one can
// be reached, else in one this host opens itself; and the keeper client that
// every spawn shares.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/hosted_meta.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/session.hpp"
#include "host/core/session_pty.hpp"
#include "host/core/spawn_request.hpp"
#include "host/pty_client/pty_client.hpp"
#include "host/shells/shells.hpp"
#include "platform/posix/write_all.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/security/process.hpp"
#include "shared/store/clock.hpp"

namespace core {

namespace {

// Both ways of opening a terminal end in the same bundle, a SessionPty of reader, writer, killer
// and master, so spawn_session can wire a session up without caring where its terminal lives. It
// asks retire_idle_host for a keeper client, tries open_hosted with it, and falls back to
// open_local when there is no client or the open fails. The session is registered under the state
// lock before its reader starts, so output finds an entry waiting. A local session also gets a
// waiter thread, which shares an EndLatch with the reader so that the exit is queued behind the
// last output.
class LocalMaster final : public Master {
 public:
  LocalMaster(platform::posix::UniqueFd fd, pty_client::PtySize size)
      : fd_(std::move(fd)), size_("size", size) {}
  // The size is remembered here as well as handed to the terminal, because size() answers from
  // this copy and never asks the kernel.
  void resize(pty_client::PtySize size) override {
    *size_.lock() = size;
    platform::pty::resize(fd_.get(), {size.cols, size.rows});
  }
  pty_client::PtySize size() const override { return *size_.lock(); }
  std::optional<int> raw_fd() const override { return fd_.get(); }

 private:
  platform::posix::UniqueFd fd_;
  mutable locks::Mutex<pty_client::PtySize> size_;
};

class LocalKiller final : public Killer {
 public:
  explicit LocalKiller(platform::pty::Child child) : child_(std::move(child)) {}
  void kill() override { child_.hang_up(); }

 private:
  platform::pty::Child child_;
};

class LocalReader final : public OutputReader {
 public:
  LocalReader(platform::posix::UniqueFd fd, std::shared_ptr<EndLatch> end)
      : fd_(std::move(fd)), end_(std::move(end)) {}
  // Returns 0 for the end of output and for every read error except EINTR, which is retried, so a
  // signal can't be mistaken for the end.
  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, size);
      if (got < 0 && errno == EINTR) continue;
      // EIO: every holder of the terminal's other side is gone.
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
  }
  // A local terminal carries no exit code in its stream; the waiter thread in spawn_session
  // delivers it instead.
  std::optional<std::uint32_t> exit_at_end() override { return std::nullopt; }
  // Releases the waiter thread, which holds the exit back until the output has been read.
  void finished() override { end_->set(); }

 private:
  platform::posix::UniqueFd fd_;
  std::shared_ptr<EndLatch> end_;
};

// IUTF8 makes the kernel's line editing erase a whole multi-byte character on backspace rather
// than a single byte. If the modes can't be read, the terminal is left as it is.
void enable_iutf8(int master) {
  struct termios modes {};
  if (::tcgetattr(master, &modes) != 0) return;
  modes.c_iflag |= IUTF8;
  ::tcsetattr(master, TCSANOW, &modes);
}

}  // namespace

// The flag changes under the mutex, so a waiter can't test it and then miss the notification.
void EndLatch::set() {
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  done.notify_all();
}

// Returns at once if the latch is already set, and false if the limit passes first. The predicate
// also absorbs spurious wakeups.
bool EndLatch::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  return done.wait_for(lock, limit, [&] { return ended; });
}

// Leaves `child` and `reader_end` unset, which is how spawn_session knows to start no waiter
// thread for this session.
base::Result<Core::SessionPty> Core::open_hosted(
    const std::shared_ptr<pty_client::PtyClient>& client, const std::string& id,
    const shells::Command& command, std::uint16_t cols, std::uint16_t rows,
    const std::string& meta) {
  // PtySize takes rows first, the reverse of this function's parameters: a grid of 120 columns by
  // 30 rows is passed as {30, 120, 0, 0}.
  auto spawned = client->spawn(id, command, pty_client::PtySize{rows, cols, 0, 0}, meta);
  if (!spawned) return std::move(spawned).take_error();
  auto reader = spawned->master.try_clone_reader();
  if (!reader) return std::move(reader).take_error();
  SessionPty pty;
  pty.write =
      keeper_write(std::make_shared<pty_client::HostedWriter>(spawned->master.take_writer()));
  pty.reader = std::make_unique<HostedReader>(std::move(*reader), client);
  pty.killer = std::make_unique<HostedKillerOf>(spawned->killer.clone_killer());
  // Moved last, because the reader and the writer above are both drawn from this master.
  pty.master = std::make_unique<HostedMasterOf>(std::move(spawned->master));
  pty.pid = spawned->pid;
  pty.hosted = true;
  pty.resize_hook = spawned->resize_hook;
  return pty;
}

base::Result<Core::SessionPty> Core::open_local(const shells::Command& command, std::uint16_t cols,
                                                std::uint16_t rows) {
  auto pair = platform::pty::open({cols, rows});
  if (!pair) return std::move(pair).take_error();
  // Set before the child is spawned, so the program finds the mode in place from its first read.
  enable_iutf8(pair->master.get());
  auto child = platform::pty::spawn(command, pair->slave.get());
  if (!child) return std::move(child).take_error();
  // The host must drop its own copy of the child's side. While it stayed open, the master would
  // still have a peer and the reader would never see the end after the program exits.
  pair->slave.reset();
  // Reader, writer and master each own a separate descriptor, so each can be closed on its own
  // schedule. Close-on-exec keeps the duplicates out of programs started later.
  const int read_fd = ::fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0);
  const int write_fd = ::fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0);
  // Both results are wrapped before they are checked, so if only one duplication worked, its
  // descriptor is still closed on the early return.
  platform::posix::UniqueFd read_end(read_fd);
  auto write_end = std::make_shared<platform::posix::UniqueFd>(write_fd);
  if (read_fd < 0 || write_fd < 0) {
    child->hang_up();
    return base::fail(std::strerror(errno));
  }
  SessionPty pty;
  pty.reader_end = std::make_shared<EndLatch>();
  pty.reader = std::make_unique<LocalReader>(std::move(read_end), pty.reader_end);
  // The closure shares ownership of the write descriptor, which stays open as long as any copy of
  // the closure lives.
  pty.write = [write_end](std::string_view bytes) -> base::Result<void> {
    if (platform::posix::write_all(write_end->get(), bytes)) return {};
    return base::fail(std::strerror(errno));
  };
  pty.pid = static_cast<std::uint32_t>(child->pid());
  pty.killer = std::make_unique<LocalKiller>(*child);
  pty.master =
      std::make_unique<LocalMaster>(std::move(pair->master), pty_client::PtySize{rows, cols, 0, 0});
  pty.child = *child;
  return pty;
}

base::Result<models::TerminalSession> Core::spawn_session(SpawnRequest request) {
  // The grid: as asked within bounds a terminal can show, else 120 x 30.
  std::uint16_t cols = 120, rows = 30;
  if (request.size) {
    // Out-of-range requests are pulled to the nearest bound, not refused: 1 x 0 becomes 2 x 1, and
    // 5000 x 900 becomes 1600 x 500.
    cols = std::clamp<std::uint16_t>(request.size->first, 2, 1600);
    rows = std::clamp<std::uint16_t>(request.size->second, 1, 500);
  }
  models::TerminalSession record;
  record.id = store::new_uuid_v4();
  record.project_id = request.project_id;
  record.title = request.profile.name;
  record.cwd = request.folder;
  record.shell_id = request.profile.id;
  record.status = "running";
  record.created_at = store::rfc3339(clock_->wall());
  const std::string id = record.id;
  shells::Command command = shells::command_for(request.profile, request.folder);
  command.env.emplace_back("QUORVANE_SESSION_ID", id);

  // The keeper, when one can be reached.
  std::optional<SessionPty> pty;
  if (auto client = retire_idle_host()) {
    HostedMeta meta;
    meta.session = record;
    if (request.profile.launcher) meta.launch = LaunchState{LaunchState::Kind::waiting};
    {
      // The lock covers only the project lookup and is released before open_hosted talks to the
      // keeper. An unknown project is still described by its id.
      auto inner = state_->lock();
      if (auto project = inner_state::project_by_id(*inner, request.project_id)) {
        meta.project = std::move(*project);
      } else {
        meta.project.id = request.project_id;
      }
    }
    auto hosted = open_hosted(client, id, command, cols, rows, meta.encode());
    if (hosted) {
      pty.emplace(std::move(*hosted));
    } else {
      debug::log("pty", debug::format("host could not open id={} ({}); opening it here", id,
                                      hosted.error()));
    }
  }
  // Else a terminal of this host's own.
  if (!pty) {
    // If this fails too, the error goes back before anything was added to the session list.
    auto local = open_local(command, cols, rows);
    if (!local) return std::move(local).take_error();
    pty.emplace(std::move(*local));
  }

  WriterSender writer = spawn_session_writer(id, std::move(pty->write), clock_);
  auto [output_sender, output_receiver] = output_channel();
  {
    auto inner = state_->lock();
    ManagedSession session(record, std::move(pty->master), std::move(writer),
                           std::move(pty->killer), cols, rows, pty->pid);
    session.clock = clock_;
    session.hosted = pty->hosted;
    session.size_pinned = request.size.has_value();
    if (request.profile.launcher) session.launch.kind = LaunchState::Kind::waiting;
    // emplace keeps an existing entry, so any session under this id is removed first.
    inner->sessions->erase(id);
    inner->sessions->emplace(id, std::move(session));
    inner->session_order.push_back(id);
  }
  // Output to show before the program's own goes in before its reader runs.
  if (request.prelude) feed_replayed(id, std::move(*request.prelude), false);
  // Reader and consumer, then the waiter of a local session (a
  // keeper session's exit comes in band, behind its output).
  OutputSender waiter_sender = output_sender;
  // The sender is moved away here, which is why the waiter's copy is taken beforehand.
  spawn_session_reader(id, std::move(pty->reader), pty->resize_hook,
                       OutputChannel{std::move(output_sender), std::move(output_receiver)});
  if (pty->child) {
    std::thread(debug::with_thread_tag("waiter-" + id, [child = *pty->child, end = pty->reader_end,
                                                        sender =
                                                            std::move(waiter_sender)]() mutable {
      const int code = child.wait();
      // The wait is bounded because a background process may keep the terminal open after the
      // shell has exited; the exit is then reported after the grace period anyway.
      end->wait_for(reader_end_grace);
      sender.push(RawOutput{RawOutput::Exit{static_cast<std::uint32_t>(code)}});
    })).detach();
  } else {
    // The reader reports a keeper session's exit, so the spare sender is dropped.
    waiter_sender.reset();
  }
  // The project's quiet window opens here once windows exist.
  if (debug::sync_debug()) {
    debug::sync_log("session",
                    debug::format("created id={} project={} shell={} cwd={} grid={}x{}", id,
                                  record.project_id, record.shell_id, record.cwd, cols, rows));
  }
  // Every window and device shows the new tab now, not at the next
  // unrelated change.
  broadcast();
  return record;
}

// Returns a usable client, connecting or launching if needed, or null, which spawn_session takes
// as the cue to open the terminal locally.
std::shared_ptr<pty_client::PtyClient> Core::retire_idle_host() {
  auto usable = [this](const std::shared_ptr<pty_client::PtyClient>& client) {
    return client && client->alive() && !options_->idle_and_outdated(*client);
  };
  // The common case returns here without taking the launch lock.
  if (auto client = keeper_client(); usable(client)) return client;
  // One spawn at a time connects or launches: two first tabs racing would
  // otherwise both launch, and the loser's session would open in the host
  // and die with it. The slot is looked at again inside.
  auto launching = keeper_launch_.lock();
  std::shared_ptr<pty_client::PtyClient> client = keeper_client();
  if (usable(client)) return client;
  // Only a live keeper that is idle and outdated gets here; a dead or absent client skips straight
  // to connecting.
  if (client && client->alive()) {
    // Checked before the shutdown so that a host on its way out doesn't stop a keeper it won't
    // replace, and again below because the wait can take seconds.
    if (exiting()) return nullptr;
    debug::log("pty", debug::format("retiring the idle host from an earlier build ({})",
                                    client->link().host_exe));
    const auto pid = client->shut_down_keeper();
    // Gives the old process up to three seconds to go before a new connection is tried.
    security::imp::wait_for_exit(static_cast<std::int32_t>(pid), std::chrono::seconds(3));
    keeper_.lock()->reset();
  }
  if (exiting()) return nullptr;
  auto linked =
      options_->keeper_launch_from
          ? pty_client::PtyClient::connect_or_launch(crash_reports(), options_->keeper_launch_from)
          : pty_client::PtyClient::connect_or_launch(crash_reports());
  if (!linked) {
    debug::log("pty",
               debug::format("no terminal keeper ({}); sessions open in the app", linked.error()));
    return nullptr;
  }
  // The hooks are installed before the client is put in the shared slot, so no other caller can
  // pick it up without its handoff handler.
  install_keeper_hooks(*linked);
  *keeper_.lock() = *linked;
  return *linked;
}

void Core::install_keeper_hooks(const std::shared_ptr<pty_client::PtyClient>& client) {
  // Core holds the client and the client holds this callback, so a strong pointer would keep both
  // alive forever. If Core is already gone, the handoff does nothing.
  client->on_handoff([weak = weak_from_this()] {
    if (auto core = weak.lock()) core->hand_off_for_update();
  });
  host_files::remove_stale_copies(std::optional<std::filesystem::path>(client->link().host_exe));
}

}  // namespace core
