// Helpers for tests that run real processes over real sockets: a private
// temporary directory per test (TMPDIR points at it, XDG_RUNTIME_DIR is
// unset, so private directories and the sync log land there), forked children
// and one-byte pipe signals with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/isolated_runtime.hpp"

namespace test_support {

// The private directory falls back to TMPDIR here: XDG_RUNTIME_DIR is unset.
class TempRuntime : public IsolatedRuntime {
 public:
  TempRuntime() : IsolatedRuntime(false) {}
};

// A pipe for one-byte signals between a parent and its forked children.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool send(char byte) const { return ::write(write_, &byte, 1) == 1; }
  // The next byte, or none at end of stream or when the time-out passes.
  std::optional<char> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    pollfd wait{read_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char byte;
    if (::read(read_, &byte, 1) != 1) return std::nullopt;
    return byte;
  }
  void close_read() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }
  void close_write() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// A forked child running `body`; its return value is the exit status. The
// child is killed and reaped when the handle goes.
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(body());
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // For a child that something else has reaped.
  void mark_reaped() { reaped_ = true; }
  void kill(int signal = SIGKILL) const { ::kill(pid_, signal); }
  // The exit status, or -signal when it was killed.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The whole time of `runs` runs of `body`. Something that answers without
// waiting is checked against a bound of seconds that the runs' pauses alone
// would pass (200 runs of a 50 ms pause take 10 s, whatever the load), while
// runs that do not pause stay far below it even on a loaded machine.
template <class Body>
std::chrono::steady_clock::duration total_of(int runs, Body&& body) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) body();
  return std::chrono::steady_clock::now() - start;
}

// Runs the rest of the calling (forked) process with effective user and group
// 65534 while file access stays the caller's: the kernel then reports the
// process to socket peers as that user, yet it can still reach a socket in
// the caller's private directory. Needs root.
inline bool become_other_user_for_peers() {
  return ::setegid(65534) == 0 && ::seteuid(65534) == 0 && (::setfsuid(0), true);
}

}  // namespace test_support
