/*
 * Builds the device list to show from the stored devices, adding to each copy whether it is
 * online, whether it is bound to an account and which sessions it is viewing.
 */
#include "host/gate/public_devices.hpp"

namespace gate {

std::vector<models::AuthorizedDevice> public_devices(
    std::span<const store::StoredDevice> devices, const std::unordered_set<std::string>& online,
    const std::unordered_map<std::string, std::vector<std::string>>& viewing) {
  std::vector<models::AuthorizedDevice> out;
  out.reserve(devices.size());
  for (const store::StoredDevice& stored : devices) {
    models::AuthorizedDevice device = stored.device;
    device.online = online.contains(device.id);
    device.account_bound = stored.account.has_value();
    auto seen = viewing.find(device.id);
    // A device without an entry gets an empty list, replacing anything the stored copy held.
    device.viewing_session_ids = seen == viewing.end() ? std::vector<std::string>{} : seen->second;
    out.push_back(std::move(device));
  }
  return out;
}

}  // namespace gate
