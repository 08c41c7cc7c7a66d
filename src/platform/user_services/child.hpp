// Running a short-lived helper program and reading its answer, with a bound
// on time and on the bytes kept. The helper gets null standard input, its
// output and error go to pipes, and it inherits no other descriptor. It runs
// in a process group of its own, so a helper that outlives the bound is
// killed together with anything it started. Plain blocking calls for any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "shared/base/result.hpp"

namespace platform::user_services {

// How a helper ended and what it said.
struct Finished {
  int exit_status = 0;  // meaningful when signal is 0
  int signal = 0;       // the signal that ended it, 0 when it exited
  std::string out;      // standard output, at most the limit given
  std::string err;      // standard error, at most the limit given

  bool success() const { return signal == 0 && exit_status == 0; }
  // "exit status 3" or "signal 9".
  std::string describe() const;
};

struct Bounds {
  std::chrono::milliseconds timeout{10'000};
  std::size_t output_limit = 64 * 1024;  // per stream; the rest is read and dropped
};

// Runs argv[0] (searched in PATH when it holds no "/") with the other
// arguments and waits for it. Errors: "could not start <program>: <system
// error>" and "<program> did not answer within <n> ms" (the helper was
// killed).
base::Result<Finished> run_bounded(const std::vector<std::string>& argv, Bounds bounds = {});

}  // namespace platform::user_services
