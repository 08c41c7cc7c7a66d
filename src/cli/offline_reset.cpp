#include "cli/offline_reset.hpp"

#include "shared/control/protocol.hpp"
#include "shared/control/unix.hpp"
#include "shared/path_utils/path_utils.hpp"
#include "shared/paths/paths.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/durable.hpp"

namespace cli::offline {

Outcome reset_offline(store::ResetScope scope) {
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return Failure{"could not find the app data directory"};
  auto bound = control::unix::bind(control::endpoint);
  if (std::holds_alternative<ipc::unix::Held>(bound)) return Held{};
  if (auto* error = std::get_if<base::Error>(&bound)) return Failure{error->message};
  // `bound` keeps the lock until this function returns, after the save.
  const auto path = *data_dir / paths::state_file_name;
  auto bytes = store::durable::read(path);
  if (!bytes) return Failure{bytes.error()};
  if (!*bytes) {
    // No file: the state is the defaults (or an older file's), which the
    // host's own start would write the same way.
    auto loaded = store::DesktopStore::load(path);
    if (!loaded) return Failure{loaded.error()};
    if (auto reset = loaded->reset(scope); !reset) return Failure{reset.error()};
    return Done{};
  }
  // One scope is reset in the document as it stands. A file that does not
  // read is left exactly as it is: starting from the defaults here would
  // reset every other scope too and lose the devices and projects.
  auto document = store::from_file_text(**bytes);
  if (!document) {
    return Failure{path_utils::user_visible_path(path) + " does not read (" + document.error() +
                   "); nothing was reset"};
  }
  store::DesktopStore store(path, std::move(*document));
  if (auto reset = store.reset(scope); !reset) return Failure{reset.error()};
  return Done{};
}

}  // namespace cli::offline
