// The thread "control": serves the claimed control socket with the host's
// operation handler for as long as the host runs.
#pragma once

#include <memory>
#include <thread>

#include "platform/posix/fd.hpp"
#include "shared/control/claim.hpp"

namespace control {
class OpHandler;
}  // namespace control

namespace host {

// Owns the running thread. `stop` (or dropping the handle) ends serving:
// the socket stops accepting, connections close, running operations are
// waited for, and the thread is joined; the socket is released with it.
// Not to be stopped from the control thread itself (an after-answer action
// runs on a thread of its own, so it may).
class ControlThread {
 public:
  ControlThread() = default;
  ControlThread(ControlThread&&) noexcept = default;
  ControlThread& operator=(ControlThread&& other) noexcept;
  ~ControlThread() { stop(); }

  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  friend ControlThread spawn_control_thread(control::Claim claim,
                                            std::shared_ptr<control::OpHandler> handler);
  platform::posix::UniqueFd stop_;
  std::thread thread_;
};

ControlThread spawn_control_thread(control::Claim claim,
                                   std::shared_ptr<control::OpHandler> handler);

}  // namespace host
