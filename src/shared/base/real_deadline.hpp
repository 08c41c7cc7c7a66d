// A deadline on the real steady clock, for a wait on a condition variable:
// only a real clock ends such a wait. A thread whose rules run on an injected
// clock waits this way for a slice, then reads its own clock again (a test's
// clock moves without waking it); no rule is timed by the slice.
#pragma once

#include <chrono>

namespace base {

inline std::chrono::steady_clock::time_point real_deadline(std::chrono::milliseconds slice) {
  return std::chrono::steady_clock::now() + slice;
}

}  // namespace base
