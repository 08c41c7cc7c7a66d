/*
 * Keeps the process's exit request and its hand-off flag. The request is a flag under a mutex,
 * tested before each wait, so one made before the waiter arrives is not lost.
 */
#include "host/host_main/exit_state.hpp"

#include <atomic>

namespace host_main {
namespace {

std::atomic<bool> hand_off_flag{false};

}  // namespace

void ExitState::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  changed_.notify_all();
}

bool ExitState::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void ExitState::wait() {
  std::unique_lock lock(mutex_);
  while (!requested_) changed_.wait_for(lock, slice);
}

ExitState& process_exit() {
  // Built on first use; C++ makes that initialisation thread-safe.
  static ExitState state;
  return state;
}

void request_exit() {
  process_exit().request();
}

void wait_for_exit() {
  process_exit().wait();
}

void set_hand_off_on_exit() {
  hand_off_flag.store(true);
}

bool hand_off_on_exit() {
  return hand_off_flag.load();
}

}  // namespace host_main
