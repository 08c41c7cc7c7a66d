/*
 * Copies each stored device's id into a new list, which is empty when no device is stored.
 */
#include "host/terminal_notices/device_ids.hpp"

namespace terminal_notices {

std::vector<std::string> device_ids(const store::StoredState& state) {
  std::vector<std::string> ids;
  ids.reserve(state.devices.size());
  for (const store::StoredDevice& stored : state.devices) ids.push_back(stored.device.id);
  return ids;
}

}  // namespace terminal_notices
