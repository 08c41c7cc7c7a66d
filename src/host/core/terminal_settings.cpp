// The completion notices' switches, which take effect at once.
//
// A setting whose save fails keeps its change in memory (the next save
// writes it) and is shown to windows and clients like any other; the
// caller gets the save's error.
#include "host/core/core.hpp"
#include "host/core/preferences/preferences.hpp"

namespace core {

base::Result<void> Core::set_completion_notice_enabled(bool enabled) {
  return preferences().change_setting(
      [&](store::Settings& settings) { settings.completion_notice_enabled = enabled; });
}

base::Result<void> Core::set_mobile_completion_notice_enabled(bool enabled) {
  base::Result<void> saved;
  {
    auto inner = state_.lock();
    inner->store.state().settings.mobile_completion_notice_enabled = enabled;
    saved = inner->store.save();
  }
  if (!saved) return saved;
  // Completion notices still queued for devices are taken back.
  if (!enabled) withdraw_mobile_notices(false);
  broadcast();
  return {};
}

}  // namespace core
