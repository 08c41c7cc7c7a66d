// Saving and deleting launchers: the draft is checked and stored under
// "desktop state", and the broadcast follows once the lock is released.
#include "host/core/launchers/launchers.hpp"

#include <utility>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/launchers.hpp"

namespace core::launchers {

base::Result<std::string> Launchers::save_launcher(const models::LauncherDraft& draft) {
  auto saved = core_.with_inner([&](Inner& inner) -> base::Result<std::string> {
    auto launcher = store::validate_launcher(inner.profiles, draft);
    if (!launcher) return std::move(launcher).take_error();
    return inner.store.save_launcher(std::move(*launcher));
  });
  if (saved) core_.broadcast();
  return saved;
}

base::Result<void> Launchers::delete_launcher(const std::string& id) {
  auto deleted = core_.with_inner([&](Inner& inner) { return inner.store.delete_launcher(id); });
  if (!deleted) return deleted;
  core_.broadcast();
  return {};
}

}  // namespace core::launchers
