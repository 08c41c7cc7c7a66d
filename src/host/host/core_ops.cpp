#include "host/host/core_ops.hpp"

#include "host/updater/build.hpp"

namespace host {

CoreOps::CoreOps(std::shared_ptr<core::Core> core, std::shared_ptr<updater::Updater> updater,
                 std::chrono::system_clock::time_point started)
    : core_(std::move(core)), updater_(std::move(updater)), started_(started) {}

control::ops::Identity CoreOps::identity() {
  return control::ops::identity_of_this_process(updater::current_build());
}

void CoreOps::stop() {
  core_->mark_user_exit();
  core_->set_exiting();
  core_->shutdown();
  core_->link().exit();
}

void CoreOps::end_for_takeover() {
  core_->end_for_takeover();
}

void CoreOps::hand_off_for_takeover() {
  core_->hand_off_for_update();
}

}  // namespace host
