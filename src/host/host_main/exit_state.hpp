// How the host's run ends: any thread asks for the exit; the main thread
// waits for it. The host has no GUI loop on this platform, so the main
// thread only waits on a condition variable, in 50 ms slices.
//
// Beside it the hand-off-on-exit flag: set by the SIGTERM thread before it
// asks for the exit, so that the way out hands the sessions to the keeper
// instead of ending them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace host_main {

// One exit state; the process has one (`process_exit`), tests make their own.
class ExitState {
 public:
  // Any thread; wakes every waiter at once.
  void request();
  bool requested() const;
  // Returns once the exit was requested, looking again at least every slice.
  void wait();

  static constexpr std::chrono::milliseconds slice{50};

 private:
  mutable std::mutex mutex_;  // the exit-state lock, held only to read or set the flag
  std::condition_variable changed_;
  bool requested_ = false;
};

ExitState& process_exit();

// process_exit().request(): callable from any thread.
void request_exit();
// process_exit().wait(): the main thread only.
void wait_for_exit();

void set_hand_off_on_exit();
bool hand_off_on_exit();

}  // namespace host_main
