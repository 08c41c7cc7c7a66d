// What callers outside the core read of the state file, and the refusal a
// removal from this computer needs: each takes "desktop state" for its own
// step only.
#include <set>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

store::Settings Core::stored_settings() {
  return with_inner([](Inner& inner) { return inner.store.state().settings; });
}

store::StoredHost Core::stored_host() {
  return with_inner([](Inner& inner) { return inner.store.state().host; });
}

std::vector<models::AuthorizedDevice> Core::paired_devices() {
  // "remote clients" is never taken under "desktop state".
  const std::set<std::string> online = online_device_ids();
  return with_inner([&](Inner& inner) {
    std::vector<models::AuthorizedDevice> devices;
    for (const auto& stored : inner.store.state().devices) {
      devices.push_back(stored.device);
      devices.back().online = online.contains(stored.device.id);
    }
    return devices;
  });
}

}  // namespace core
