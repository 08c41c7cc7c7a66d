// Pseudo-terminals and the processes that run on them: open a pair of a
// given size, start a command on the slave side as the leader of a new
// session with the terminal as its controlling terminal, resize, and end or
// wait for the process without ever signalling a reused process id.
//
// Every descriptor is close-on-exec, and a started command holds no
// descriptor but its terminal on 0, 1 and 2.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace platform::pty {

using platform::posix::UniqueFd;

struct Size {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

struct Pair {
  UniqueFd master;
  UniqueFd slave;
};

// A new pseudo-terminal of `size` (pixel sizes 0).
base::Result<Pair> open(Size size);

// Sets the terminal's size; the foreground process group gets SIGWINCH.
bool resize(int master, Size size);

// What to run: `argv[0]` is the program, found on the PATH of `env` when it
// has no slash; `env` is the whole environment (a later pair with the same
// name replaces an earlier one); `cwd`, when given, the working directory.
struct Command {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;
};

// A started process. The waiter (one thread) calls wait(); any thread may
// call hang_up() or signal() at any time, before or after the end: a process
// that has been reaped is never signalled.
class Child {
 public:
  pid_t pid() const;

  // Blocks until the process ends, reaps it and answers its exit code: the
  // code it exited with, or 128 + the signal that ended it; 1 when waiting
  // fails. Call once.
  int wait();

  // Sends `signal_number` unless the process has ended. False when not sent.
  bool signal(int signal_number);

  // Ends the process the way closing a terminal does: SIGHUP (and SIGCONT)
  // to its process group and to the terminal's foreground job at once, and
  // SIGKILL to the process's group after `grace` if the process still runs,
  // so a shell may save its history but cannot stay.
  void hang_up(std::chrono::milliseconds grace = std::chrono::seconds(2));

  // The signals of hang_up() alone, for a caller that keeps its own timer
  // for the SIGKILL. False when the process has ended.
  bool send_hang_up();

  // SIGKILL to the process group at once, unless the process has ended.
  void kill();

  // Whether the process has ended (it may not be reaped yet).
  bool ended() const;

  struct State;
  explicit Child(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Starts `command` on the terminal whose slave side is `slave`, in a session
// of its own. Signals are reset to their defaults and unblocked in the child.
// A program that cannot be found or run, or a working directory that cannot
// be entered, is reported here as an error.
base::Result<Child> spawn(const Command& command, int slave);

}  // namespace platform::pty
