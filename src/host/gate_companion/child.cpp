#include "host/gate_companion/child.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

namespace gate_companion {

GateChild::GateChild(pid_t pid, platform::posix::UniqueFd input)
    : pid_(pid), input_(std::move(input)) {}

GateChild::~GateChild() {
  kill_and_reap();
}

base::Result<bool> GateChild::exited() {
  if (reaped_) return true;
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    reaped_ = true;
    return true;
  }
  if (got == 0) return false;
  const int cause = errno;
  // Reaped elsewhere: the pid is no longer ours to signal.
  if (cause == ECHILD) reaped_ = true;
  return base::fail("could not ask the gate whether it is still running: " +
                    std::generic_category().message(cause));
}

void GateChild::kill_and_reap() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Whether reaped now or lost to an error, the pid is no longer ours to
    // signal: it may already name another process.
    reaped_ = true;
  }
  input_.reset();
}

}  // namespace gate_companion
