/*
 * Starts a real keeper process and talks to it as a client. PrivateDirs must come first: it points
 * the environment at its own directories, and the forked keeper inherits that. connect_keeper then
 * retries until the keeper listens, and hello turns the connection into a welcomed Client. From
 * there next() does the reading from the socket and passes each frame to handle(), which files it
 * as output or as a control message; wait_output is a loop around next().
 */
#include "keeper_harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "keeper/keeper.hpp"
#include "platform/posix/fd.hpp"
#include "shared/ipc/unix.hpp"
#include "support/log_wait.hpp"

namespace keeper::testing {

PrivateDirs::PrivateDirs() : dir_("keeper-test", "/tmp"), root_(dir_.path()) {
  for (const char* sub : {"run", "tmp", "home"}) {
    std::filesystem::create_directory(root_ / sub);
    std::filesystem::permissions(root_ / sub, std::filesystem::perms::owner_all);
  }
  ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
}

std::filesystem::path PrivateDirs::sync_log() const {
  return root_ / "tmp" / "quorvane-sync.log";
}

std::string PrivateDirs::log_text() const {
  std::ifstream in(sync_log());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool PrivateDirs::wait_for_log(std::string_view text, Clock::duration timeout) const {
  return test_support::wait_for_log_line(sync_log(), text, timeout);
}

// Returns without waiting for the keeper to listen; connect_keeper covers that gap. The unused
// parameter makes the caller have its directories, and so the environment, ready before the fork.
// A failed exec ends the child with status 127.
KeeperProcess::KeeperProcess(const PrivateDirs&) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();  // as the host starts it: no controlling terminal
    // A copy of a test's socket left open in the keeper would keep the peer from seeing the end of
    // that connection.
    platform::posix::close_fds_from(3);
    ::execl(QUORVANE_EXE, QUORVANE_EXE, "--terminal-keeper", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

KeeperProcess::~KeeperProcess() {
  // Once the status has been collected the pid may belong to another process, so it must not be
  // signalled.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls without blocking and looks at least once, even with a timeout of 0. An end by signal is
// given as 128 plus its number, so SIGKILL gives 137. The status can be collected only once: a
// later call finds no child and returns nullopt at its deadline.
std::optional<int> KeeperProcess::wait_exit(Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Seeing that the keeper has ended also reaps it, so its exit status is lost to a later wait_exit.
bool KeeperProcess::running() {
  return !reaped_ && !wait_exit(0s);
}

long KeeperProcess::resident_kib() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
  }
  return -1;
}

long long KeeperProcess::bytes_read() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
  std::string key;
  while (in >> key) {
    if (key == "rchar:") {
      long long bytes = 0;
      in >> bytes;
      return bytes;
    }
  }
  return -1;
}

int connect_keeper(Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto outcome = ipc::unix::connect(endpoint, deadline);
    if (auto* fd = std::get_if<platform::posix::UniqueFd>(&outcome)) return fd->release();
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(20ms);
  }
}

Client::~Client() {
  close();
}

// Taking the descriptor out of the source keeps its destructor from closing the connection. Bytes
// read but not yet decoded move along, so no frame is lost midway.
Client::Client(Client&& other) noexcept
    : counts(other.counts),
      output(std::move(other.output)),
      on_data(std::move(other.on_data)),
      controls(std::move(other.controls)),
      fd_(std::exchange(other.fd_, -1)),
      ended_(other.ended_),
      reader_(std::move(other.reader_)),
      pending_(std::move(other.pending_)),
      pending_begin_(other.pending_begin_),
      expected_(other.expected_) {}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Client::send_frame(const keeper_protocol::Frame& frame) {
  ASSERT_TRUE(keeper_protocol::write_all(fd_, keeper_protocol::encode(frame)));
}

void Client::input(const std::string& id, std::string_view bytes) {
  send_frame(keeper_protocol::Data{id, std::string(bytes)});
}

// The outer optional is empty on timeout, a closed or ended connection, or a failed reader; the
// inner one is what the reader made of a complete frame. Frames already buffered are returned
// before the deadline is looked at, even with a timeout of 0.
std::optional<std::optional<keeper_protocol::Frame>> Client::next(Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    while (pending_begin_ < pending_.size()) {
      pending_begin_ += reader_.put(std::string_view(pending_).substr(pending_begin_));
      if (reader_.done()) {
        auto frame = reader_.take();
        handle(frame);
        return frame;
      }
      if (reader_.failed()) {
        ended_ = true;
        return std::nullopt;
      }
    }
    if (ended_ || fd_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100))) <= 0) continue;
    char buffer[1 << 16];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;
      return std::nullopt;
    }
    pending_.assign(buffer, static_cast<std::size_t>(n));
    pending_begin_ = 0;
  }
}

bool Client::handle(const std::optional<keeper_protocol::Frame>& frame) {
  if (!frame) return false;
  if (const auto* data = std::get_if<keeper_protocol::Data>(&*frame)) {
    // Output read after the keeper closed this connection (a replaced
    // application drains what was already on its way) cannot be answered;
    // a real host ignores that write failing too.
    if (counts) {
      (void)keeper_protocol::write_all(
          fd_, keeper_protocol::encode(keeper_protocol::Frame(
                   keeper_protocol::Control(control::Consumed{data->id, data->bytes.size()}))));
    }
    // With a callback set nothing reaches output, so wait_output cannot find it.
    if (on_data) {
      on_data(data->id, data->bytes);
    } else {
      output[data->id] += data->bytes;
    }
  } else {
    controls.push_back(std::get<keeper_protocol::Control>(*frame));
  }
  return true;
}

// Searches everything received so far, not just new output, so the text must not occur earlier,
// for instance in the terminal's echo of the command. Typing $((1+1)) and awaiting 2 keeps the two
// apart.
bool Client::wait_output(const std::string& id, std::string_view text, Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (output[id].find(text) == std::string::npos) {
    if (Clock::now() >= deadline || !next(deadline - Clock::now())) {
      return output[id].find(text) != std::string::npos;
    }
  }
  return true;
}

// A first frame other than Welcome, such as Busy, gives nullopt, and the client's destructor then
// closes the connection.
std::optional<Welcomed> hello(keeper_protocol::Role role, std::uint32_t pid,
                              std::vector<std::string> relaunch, std::string exe,
                              std::uint32_t protocol) {
  int fd = connect_keeper();
  if (fd < 0) return std::nullopt;
  Client client(fd);
  client.counts = protocol >= keeper_protocol::consumed_protocol;
  client.send(control::Hello{protocol, role, pid, std::move(exe), std::move(relaunch)});
  // A keeper that has just started under a sanitizer on a loaded machine can
  // take its time to answer; a keeper that never answers still fails here.
  auto frame = client.next(30s);
  if (!frame || !*frame) return std::nullopt;
  const auto* message = std::get_if<keeper_protocol::Control>(&**frame);
  if (message == nullptr) return std::nullopt;
  const auto* welcome = std::get_if<control::Welcome>(message);
  if (welcome == nullptr) return std::nullopt;
  return Welcomed{std::move(client), *welcome};
}

// The keeper may not have noticed yet that the previous application left, so refusals are retried.
// The 10 s only limit when a new try may start; one try can outlast them.
std::optional<Welcomed> admitted_app(std::uint32_t pid) {
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (auto app = hello(keeper_protocol::Role::app, pid)) return app;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

control::Spawn spawn_message(std::uint64_t req, std::string id, std::vector<std::string> argv,
                             std::uint16_t cols, std::uint16_t rows) {
  control::Spawn spawn;
  spawn.req = req;
  spawn.id = std::move(id);
  spawn.argv = std::move(argv);
  spawn.env = {{"PATH", "/usr/bin:/bin"},
               {"TERM", "xterm-256color"},
               {"PS1", "$ "},
               {"HOME", std::getenv("HOME")}};
  spawn.cols = cols;
  spawn.rows = rows;
  spawn.meta = "{}";
  return spawn;
}

}  // namespace keeper::testing
