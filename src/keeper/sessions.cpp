// What an application's frames do to sessions, how a session starts, and its
// three threads: the writer (input queue to terminal), the reader (terminal
// to ring and application) and the waiter (the process's end).
//
// Each runs through `debug::with_thread_tag`: an exception in one of them
// (a poisoned "host state" among them) is logged and ends that thread only,
// never the keeper with every shell in it. Tag and system name are the same
// short text, the kind and the start of the session id ("reader-1f2e3d4c"),
// so `ps -L` and the log show which session a thread serves.
//
// The reader pushes output into the ring and sends it while holding "host
// state", and attach marks the session attached and queues its replay under
// the same hold, so every chunk is either inside a replay or sent after it:
// never both, never lost.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "keeper/read_more.hpp"
#include "keeper/server.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/base/overload.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/keeper_protocol/frame.hpp"
#include "shared/process_tree/process_tree.hpp"

namespace keeper::server {

namespace {

namespace control = keeper_protocol::control;

// Full reads of a flood are gathered into frames of up to this much. Every
// frame costs each hop after it (this connection's queue, the host's link,
// its output handler and every viewer's message) a wake-up and a pass of its
// own. A read that drains the terminal still ends the frame, and in a flood
// this reader mostly drains it faster than the kernel refills it.
constexpr std::size_t read_chunk = 65536;

HostSession* find(State& state, const std::string& id) {
  auto it = state.sessions.find(id);
  return it == state.sessions.end() ? nullptr : &it->second;
}

HostSession* find(State& state, const std::string& id, std::uint64_t number) {
  HostSession* session = find(state, id);
  return session != nullptr && session->number == number ? session : nullptr;
}

// Waits until the terminal is ready for `events` (it never blocks a read or
// a write: see install_session). False when only its end is reported: the
// last program holding its other side has closed it.
bool wait_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    int n = ::poll(&ready, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (ready.revents & events) != 0;
  }
}

// Writes a whole block to the terminal, waiting while it is full. False once
// no program holds the terminal any more: what it was waiting for would
// never be read.
bool write_block(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_ready(fd, POLLOUT)) return false;
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

platform::posix::UniqueFd duplicate(int fd) {
  return platform::posix::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

// A session thread's tag and system name: "reader-" and the first eight
// bytes of the id, which fits the system's 15.
std::string thread_name(std::string_view kind, std::string_view id) {
  return platform::posix::thread_name(std::string(kind) + "-" + std::string(id.substr(0, 8)));
}

// Starts a detached, tagged and named thread. Out of threads or processes
// (the user's limit, a full control group) is a failure of the one spawn that
// needed it, not of the keeper: the system's text then, and the body is
// dropped unrun.
template <class Body>
base::Result<void> start_thread(std::string name, Body body) {
  try {
    std::thread(debug::with_thread_tag(name, [name, body = std::move(body)]() mutable {
      platform::posix::name_this_thread(name);
      body();
    })).detach();
    return {};
  } catch (const std::system_error& error) {
    return base::fail(std::string("could not start a thread: ") + error.what());
  }
}

std::string meta_too_large(std::size_t size) {
  return debug::format("the session's metadata of {} bytes is over the limit of {} bytes", size,
                       max_meta_bytes);
}

void answer_spawn(const SenderRef& sender, std::uint64_t req, const std::string& id,
                  const base::Result<std::optional<std::uint32_t>>& result) {
  control::Spawned answer{req, std::nullopt, std::nullopt};
  if (result) {
    answer.pid = *result;
  } else {
    answer.error = result.error();
    log(debug::format("spawn failed id={}: {}", id, result.error()));
  }
  send_control(*sender, answer);
}

}  // namespace

void Host::on_app_frame(const SenderRef& sender, std::optional<keeper_protocol::Frame> frame) {
  if (!frame) return;
  if (auto* data = std::get_if<keeper_protocol::Data>(&*frame)) {
    std::shared_ptr<InputQueue> input;
    {
      auto state = lock();
      if (HostSession* session = find(*state, data->id)) input = session->input;
    }
    if (input) input->offer(std::move(data->bytes));
    return;
  }
  std::visit(base::Overload{
                 [&](control::Spawn& message) { spawn(sender, std::move(message)); },
                 [&](control::Attach& message) { attach(sender, message.id); },
                 [&](control::Resize& message) {
                   auto state = lock();
                   HostSession* session = find(*state, message.id);
                   if (session == nullptr) return;
                   session->cols = message.cols;
                   session->rows = message.rows;
                   session->ring.resize(message.cols, message.rows);
                   platform::pty::resize(session->master.get(), {message.cols, message.rows});
                   if (session->attached) {
                     state->send_to_app(control::Resized{message.id, message.cols, message.rows});
                   }
                 },
                 [&](control::Kill& message) {
                   auto state = lock();
                   if (HostSession* session = find(*state, message.id)) kill(*state, *session);
                 },
                 [&](control::Close& message) {
                   std::optional<HostSession> dropped;  // released after the lock
                   auto state = lock();
                   auto it = state->sessions.find(message.id);
                   if (it == state->sessions.end()) return;
                   dropped.emplace(std::move(it->second));
                   state->sessions.erase(it);
                 },
                 [&](control::SetMeta& message) {
                   auto state = lock();
                   HostSession* session = find(*state, message.id);
                   if (session == nullptr) return;
                   if (message.meta.size() > max_meta_bytes) {
                     log(debug::format("setMeta id={} not kept: {}; the previous one stays",
                                       message.id, meta_too_large(message.meta.size())));
                     return;
                   }
                   session->meta = std::move(message.meta);
                 },
                 [&](control::Shutdown& message) {
                   if (message.kill_all) end_everything("the app exited");
                   log("shutdown without kill");
                   exit_process(0);
                 },
                 [&](control::Consumed& message) {
                   std::shared_ptr<OutputCredit> credit;
                   {
                     auto state = lock();
                     if (HostSession* session = find(*state, message.id)) credit = session->credit;
                   }
                   if (credit) credit->consumed(message.bytes);
                 },
                 [&](control::HandoffReady&) {
                   auto state = lock();
                   state->lifecycle.handoff = true;
                   log("app is handing off for an update");
                 },
                 [](auto&) {},
             },
             std::get<keeper_protocol::Control>(*frame));
}

void Host::kill(State& state, HostSession& session) {
  // Further kills while one is pending add nothing: no second timer, no
  // thread per message whatever a client sends.
  if (session.kill_at || !session.killer || session.exit_code) return;
  if (session.killer->send_hang_up()) session.kill_at = state.now() + kill_grace;
}

void Host::attach(const SenderRef& sender, const std::string& id) {
  auto state = lock();
  HostSession* session = find(*state, id);
  if (session == nullptr) {
    send_control(*sender, control::Exited{id, 1});
    return;
  }
  session->attached = true;
  send_control(*sender, control::Grids{id, session->ring.replay_grids()});
  std::string replay;
  keeper_protocol::append_data(replay, id, session->ring.replay());
  sender->push(std::move(replay));
  if (session->exit_code) {
    send_control(*sender, control::Exited{id, *session->exit_code});
  }
}

void Host::spawn(const SenderRef& sender, control::Spawn message) {
  // Opening the terminal and starting the process happen off the runtime;
  // the answer goes to the connection that asked.
  std::uint64_t req = message.req;
  std::string id = message.id;
  auto started = start_thread(
      thread_name("spawn", id), [host = shared_from_this(), sender, message = std::move(message)] {
        answer_spawn(sender, message.req, message.id, host->install_session(message));
      });
  if (!started) answer_spawn(sender, req, id, std::move(started).take_error());
}

base::Result<std::optional<std::uint32_t>> Host::install_session(const control::Spawn& spawn) {
  // Every data frame carries the id in 16 bits of length.
  if (spawn.id.size() > keeper_protocol::max_id_length) {
    return base::fail("the session id is longer than 65535 bytes");
  }
  if (spawn.meta.size() > max_meta_bytes) return base::fail(meta_too_large(spawn.meta.size()));
  auto pair = platform::pty::open({spawn.cols, spawn.rows});
  if (!pair) return std::move(pair).take_error();
  process_tree::enable_iutf8(pair->master.get());
  // The reader and the writer wait in poll, never in a read or a write: a
  // write into a full terminal whose program then ends is not woken by that
  // end, and would hold the thread, the terminal and the queued input for
  // good.
  if (int flags = ::fcntl(pair->master.get(), F_GETFL);
      flags < 0 || ::fcntl(pair->master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return base::fail(std::string("could not prepare the terminal: ") + std::strerror(errno));
  }
  auto child = platform::pty::spawn({spawn.argv, spawn.env, spawn.cwd}, pair->slave.get());
  pair->slave.reset();
  if (!child) return std::move(child).take_error();
  auto reader = duplicate(pair->master.get());
  auto writer = duplicate(pair->master.get());
  if (!reader || !writer) {
    child->hang_up();
    return base::fail("could not share the terminal between its threads");
  }
  auto input = std::make_shared<InputQueue>();
  auto pid = static_cast<std::uint32_t>(child->pid());

  HostSession session{ring::Ring({0, spawn.cols, spawn.rows})};
  session.input = input;
  auto credit = session.credit;
  session.meta = spawn.meta;
  session.pid = pid;
  session.master = std::move(pair->master);
  session.killer = *child;
  session.cols = spawn.cols;
  session.rows = spawn.rows;
  std::optional<HostSession> replaced;
  std::uint64_t number;
  {
    auto state = lock();
    number = session.number = ++state->session_counter;
    auto [it, inserted] = state->sessions.try_emplace(spawn.id, std::move(session));
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(session);
    }
  }
  auto started = start_session_threads(spawn.id, number, std::move(reader), std::move(writer),
                                       *child, input, std::move(credit));
  if (started) return std::optional<std::uint32_t>(pid);

  // A session without all three threads would lose its output or its end:
  // it goes, and its process with it. No waiter was started (it comes
  // last), so the process is reaped here.
  std::optional<HostSession> removed;
  {
    auto state = lock();
    if (auto it = state->sessions.find(spawn.id);
        it != state->sessions.end() && it->second.number == number) {
      removed.emplace(std::move(it->second));
      state->sessions.erase(it);
    }
  }
  input->close();
  child->kill();
  child->wait();
  return std::move(started).take_error();
}

namespace {

// Set once a session's reader has ended.
struct ReaderEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  void set() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
  void wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return ended; });
  }
};

}  // namespace

base::Result<void> Host::start_session_threads(const std::string& id, std::uint64_t number,
                                               platform::posix::UniqueFd reader,
                                               platform::posix::UniqueFd writer,
                                               platform::pty::Child child,
                                               std::shared_ptr<InputQueue> input,
                                               std::shared_ptr<OutputCredit> credit) {
  // Empty in the keeper; a test's hook runs first on each of the three.
  auto hook = session_thread_hook;
  std::string writer_name = thread_name("writer", id);
  auto started = start_thread(writer_name, [hook, writer_name, input, fd = std::move(writer)] {
    // Also when the thread ends by an exception: later input is dropped, not kept.
    struct Gone {
      InputQueue& queue;
      ~Gone() { queue.writer_gone(); }
    } gone{*input};
    if (hook) hook(writer_name);
    while (auto block = input->next()) {
      if (!write_block(fd.get(), *block)) break;
    }
  });
  if (!started) return started;

  // The exit goes out behind the program's last output: the waiter holds
  // it until the reader has read the terminal to its end, or for at most
  // two seconds when a background job keeps the terminal open.
  auto drained = std::make_shared<ReaderEnd>();
  std::string reader_name = thread_name("reader", id);
  started = start_thread(reader_name, [hook, reader_name, host = shared_from_this(), id, number,
                                       fd = std::move(reader), drained, credit] {
    if (hook) hook(reader_name);
    struct Done {
      std::shared_ptr<ReaderEnd> end;
      ~Done() { end->set(); }
    } done{drained};
    std::string buffer(read_chunk, '\0');
    for (;;) {
      // Past its window the terminal is left unread: the program then waits
      // on it until the application has taken in what it was sent.
      credit->wait_for_room();
      ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // Readable, or ended: the next read tells which.
        pollfd readable{fd.get(), POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno != EINTR) return;
        continue;
      }
      if (n <= 0) return;
      const std::size_t got =
          read_more([&fd](char* at, std::size_t size) { return ::read(fd.get(), at, size); },
                    buffer.data(), buffer.size(), static_cast<std::size_t>(n));
      std::string_view bytes(buffer.data(), got);
      auto state = host->lock();
      HostSession* session = find(*state, id, number);
      if (session == nullptr) return;
      session->ring.push(bytes);
      // The writer's nap is real time, whatever clock the keeper's state uses.
      const auto now = std::chrono::steady_clock::now();
      const bool after_quiet = now - session->last_output >= FrameQueue::nap_length;
      session->last_output = now;
      if (session->attached && state->app) {
        std::string frame;
        keeper_protocol::append_data(frame, id, bytes);
        state->send_to_app(std::move(frame), {}, after_quiet);
        if (state->app_counts) credit->sent(bytes.size());
      }
    }
  });
  if (!started) return started;

  std::string waiter_name = thread_name("waiter", id);
  return start_thread(waiter_name, [hook, waiter_name, host = shared_from_this(), id, number, child,
                                    drained]() mutable {
    if (hook) hook(waiter_name);
    int code = child.wait();
    drained->wait_for(std::chrono::seconds(2));
    auto state = host->lock();
    HostSession* session = find(*state, id, number);
    if (session == nullptr) return;
    session->exit_code = static_cast<std::uint32_t>(code);
    if (session->attached)
      state->send_to_app(control::Exited{id, static_cast<std::uint32_t>(code)});
  });
}

}  // namespace keeper::server
