#include "cli/offline_reset.hpp"

#include "shared/control/protocol.hpp"
#include "shared/control/unix.hpp"
#include "host/paths/paths.hpp"
#include "host/store/desktop_store.hpp"

namespace cli::offline {

Outcome reset_offline(store::ResetScope scope) {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return Failure{"could not find the app data directory"};
  auto bound = control::unix::bind(control::endpoint);
  if (std::holds_alternative<ipc::unix::Held>(bound)) return Held{};
  if (auto* error = std::get_if<base::Error>(&bound)) return Failure{error->message};
  // `bound` keeps the lock until this function returns, after the save.
  auto loaded = store::DesktopStore::load(*data_dir / paths::state_file_name);
  if (!loaded) return Failure{loaded.error()};
  if (auto reset = loaded->reset(scope); !reset) return Failure{reset.error()};
  return Done{};
}

}  // namespace cli::offline
