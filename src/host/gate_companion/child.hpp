// One started gate process as the host holds it: its pid and the writing end
// of its standard input. The host never writes to that pipe; the gate takes
// its end of file as the sign that the host is gone. Not thread-safe: the
// owner serialises calls (the "gate" lock, or the launch that holds it
// alone).
#pragma once

#include <sys/types.h>

#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace gate_companion {

class GateChild {
 public:
  GateChild(pid_t pid, platform::posix::UniqueFd input);
  GateChild(GateChild&&) = delete;
  // A child still held here is killed and reaped, so none is left behind
  // as a zombie or a gate nobody watches.
  ~GateChild();

  pid_t pid() const { return pid_; }

  // Whether it has ended, asked without waiting (an ended child is reaped
  // here); the error of asking.
  base::Result<bool> exited();

  // SIGKILL, wait for it, close the pipe. Errors are ignored.
  void kill_and_reap();

  // Closes the pipe, which tells the gate to go, and gives it `polls` chances
  // to end, calling `pause` between them; kills it if it has not.
  template <class Pause>
  void release(int polls, Pause pause) {
    input_.reset();
    for (int i = 0; i < polls; ++i) {
      auto ended = exited();
      if (!ended || *ended) return;
      pause();
    }
    kill_and_reap();
  }

 private:
  pid_t pid_;
  platform::posix::UniqueFd input_;
  bool reaped_ = false;
};

}  // namespace gate_companion
