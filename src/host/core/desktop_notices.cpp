// The switch of terminal notices, whose turning off takes them back from
// the devices.
#include "host/core/core.hpp"
#include "host/core/notices/notices.hpp"

namespace core {

base::Result<void> Core::set_forward_terminal_notices(bool enabled) {
  base::Result<void> saved;
  {
    auto inner = state_.lock();
    inner->store.state().settings.forward_terminal_notices = enabled;
    saved = inner->store.save();
  }
  if (!saved) return saved;
  if (!enabled) notices().withdraw_mobile_notices(true);
  broadcast();
  return {};
}

}  // namespace core
