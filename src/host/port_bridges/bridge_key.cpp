// Bridge keys (see bridge_key.hpp).
#include "host/port_bridges/bridge_key.hpp"

namespace port_bridges {

std::string bridge_key(std::string_view device_id, std::string_view bridge_id) {
  std::string key;
  key.reserve(device_id.size() + 1 + bridge_id.size());
  key.append(device_id);
  key.push_back(kBridgeKeySeparator);
  key.append(bridge_id);
  return key;
}

// The first separator decides: "dev\x1fa\x1fb" splits into "dev" and "a\x1fb", so a bridge id may
// hold the separator but a device id may not. Either part can come out empty.
std::optional<SplitKey> split_bridge_key(std::string_view key) {
  const std::size_t cut = key.find(kBridgeKeySeparator);
  if (cut == std::string_view::npos) return std::nullopt;
  return SplitKey{key.substr(0, cut), key.substr(cut + 1)};
}

}  // namespace port_bridges
