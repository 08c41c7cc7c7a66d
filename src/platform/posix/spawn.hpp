// Starting a child program: the one place where this process forks and execs.
//
// A child starts clean whatever state the starting thread is in: every signal
// at its default disposition and none blocked (a thread that waits for
// SIGTERM with sigwait blocks it, and a blocked mask or an ignored signal
// survives fork and exec), no descriptor of ours but the standard streams it
// was given, and a failed exec comes back here as an error value rather than
// as a child that silently exits 127. Between fork and exec the child makes
// only async-signal-safe calls: everything it needs is prepared before.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace platform::posix {

// What one of the child's standard streams is.
struct Stream {
  enum class Kind {
    inherit,  // this process's own descriptor of that number
    null,     // /dev/null
    fd,       // `fd` below, which stays open here and is the caller's
    pipe,     // a new pipe; this process gets the other end in `Spawned`
  };
  Kind kind = Kind::inherit;
  int fd = -1;

  static Stream inherit() { return {}; }
  static Stream null() { return {Kind::null, -1}; }
  static Stream given(int fd) { return {Kind::fd, fd}; }
  static Stream pipe() { return {Kind::pipe, -1}; }
};

struct SpawnOptions {
  // argv[0] is the program: as given when it holds a "/", else the first
  // executable regular file of that name on the PATH of `env` (or of this
  // process when `env` is not given).
  std::vector<std::string> argv;
  // The whole environment as "NAME=value" lines; this process's when not given.
  std::optional<std::vector<std::string>> env;
  // The working directory; this process's when not given.
  std::optional<std::string> cwd;
  Stream in = Stream::inherit();
  Stream out = Stream::inherit();
  Stream err = Stream::inherit();
  // Leads a new session, so it belongs to no terminal or process group of ours.
  bool new_session = false;
  // With `new_session`: standard input (a terminal) becomes the controlling terminal.
  bool controlling_terminal = false;
  // Leads a process group of its own (implied by `new_session`), so that it
  // can be signalled together with whatever it starts.
  bool new_process_group = false;
  // Started through an intermediate child that exits at once, so the program
  // is reparented to init and never lingers as our zombie. The pid answered
  // is then not ours to wait for.
  bool detached = false;
};

struct Spawned {
  pid_t pid = -1;
  UniqueFd in;   // the writing end of the child's standard input, with Stream::pipe
  UniqueFd out;  // the reading end of its standard output, with Stream::pipe
  UniqueFd err;  // the reading end of its standard error, with Stream::pipe
};

// Starts a child as described; blocks only until it has exec'd (or failed
// to). Errors: "could not find <name> on the PATH", "could not start
// <program>: <system error>" (the exec or the fork failed), "could not enter
// <folder>: <system error>", "could not attach the terminal: <system error>".
// The child of a failed start has been reaped. Any thread.
base::Result<Spawned> spawn(const SpawnOptions& options);

// This process's environment as "NAME=value" lines, less the variables named
// in `names`: for a child that must run without them (SpawnOptions::env).
std::vector<std::string> environment_without(const std::vector<std::string>& names);

}  // namespace platform::posix
