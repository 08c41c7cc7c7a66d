// The dock's progress, recomputed from every session: the state a session
// set last, else the most urgent one, shown on the first window's dock icon.
#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/codec/codec.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"

namespace core::windows {

namespace {

using models::TaskbarProgress;
using models::TaskbarState;

// The dock shows the most urgent state first when no session set one
// explicitly.
int dock_rank(TaskbarState state) {
  switch (state) {
    case TaskbarState::error:
      return 0;
    case TaskbarState::paused:
      return 1;
    case TaskbarState::value:
      return 2;
    case TaskbarState::indeterminate:
      return 3;
    case TaskbarState::clear:
      return 4;
  }
  return 4;
}

}  // namespace

void Windows::update_dock_progress() {
  TaskbarProgress chosen{TaskbarState::clear, 0};
  std::uint64_t round = 0;
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("dock-progress");
    round = ++dock_rounds_;
    std::optional<Clock::Mono> newest;
    std::optional<TaskbarProgress> by_rank;
    for (const auto& id : inner.ordered_session_ids()) {
      const ManagedSession& session = inner.sessions->at(id);
      const TaskbarProgress candidate = session.taskbar.effective();
      if (auto set_at = session.taskbar.explicit_since()) {
        if (!newest || *set_at > *newest) {
          newest = set_at;
          chosen = candidate;
        }
      } else if (!newest && (!by_rank || dock_rank(candidate.state) < dock_rank(by_rank->state))) {
        by_rank = candidate;
      }
    }
    if (!newest && by_rank) chosen = *by_rank;
  });
  // The dock never spins: indeterminate work shows nothing.
  if (chosen.state == TaskbarState::indeterminate) chosen = {TaskbarState::clear, 0};
  if (!TaskbarProgress::carries_progress(chosen.state)) chosen.progress = 0;
  const auto labels = link_->window_labels();
  if (labels.empty()) return;
  const std::string& label = labels.front();
  {
    auto last = last_dock_.lock();
    if (round < last->round) return;
    last->round = round;
    if (last->label == label && last->progress == chosen) return;
    last->label = label;
    last->progress = chosen;
  }
  if (debug::sync_debug()) {
    debug::sync_log("taskbar", debug::format("dock state={}", codec::to_text(chosen.state)));
  }
  if (chosen.state == TaskbarState::clear) {
    link_->clear_taskbar(label);
  } else {
    link_->set_taskbar(label, chosen.state, chosen.progress);
  }
}

}  // namespace core::windows
