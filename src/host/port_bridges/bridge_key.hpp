// The name of one bridge across the host, the gate's files and the pending
// time-out: the device id, U+001F (unit separator) and the bridge id. Device
// and bridge ids are free text, but the separator is a control character no
// device offers in an id it types or shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace port_bridges {

inline constexpr char kBridgeKeySeparator = '\x1f';

std::string bridge_key(std::string_view device_id, std::string_view bridge_id);

struct SplitKey {
  std::string_view device_id;
  std::string_view bridge_id;
};

// Cuts at the first separator; a key without one names no bridge. The views
// point into `key`.
std::optional<SplitKey> split_bridge_key(std::string_view key);

}  // namespace port_bridges
