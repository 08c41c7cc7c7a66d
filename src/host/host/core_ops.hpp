// The control operations of a host that holds terminals: what the control
// table's "hello", "stop" and "takeover" ask of the host, answered from
// `Core`. "stop" is the user's exit: the session records go and every
// session ends with the host. "takeover" ends the sessions when the new host
// runs in another login session, else hands them to the keeper for it.
//
// Shared by the control thread's connections; the exits run on the threads
// the control server gives its after-answer actions, and each ends with the
// desktop link's exit, which ends the main loop.
#pragma once

#include <chrono>
#include <memory>

#include "host/core/core.hpp"
#include "host/updater/updater.hpp"
#include "shared/control/ops.hpp"

namespace host {

class CoreOps final : public control::ops::HostOps {
 public:
  CoreOps(std::shared_ptr<core::Core> core, std::shared_ptr<updater::Updater> updater,
          std::chrono::system_clock::time_point started);

  control::ops::Identity identity() override;
  void stop() override;
  void end_for_takeover() override;
  void hand_off_for_takeover() override;

  // When the control server started serving with these operations.
  std::chrono::system_clock::time_point started() const { return started_; }

 private:
  std::shared_ptr<core::Core> core_;
  std::shared_ptr<updater::Updater> updater_;
  std::chrono::system_clock::time_point started_;
};

}  // namespace host
