// Any bytes in the gate's `status.json` give a status or none, never a
// crash; a status that reads writes back to a file that reads to the same
// status, and the port taken from its LAN address is one its text spells.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/gate_companion/status.hpp"
#include "shared/codec/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto status = gate_companion::parse_status(bytes);
  if (!status) return 0;
  if (gate_companion::parse_status(codec::to_text(*status)) != status) std::abort();
  if (auto port = gate_companion::port_of(status->lan_address)) {
    std::string_view after = status->lan_address;
    after.remove_prefix(after.rfind(':') + 1);
    if (after.starts_with('+')) after.remove_prefix(1);
    while (after.size() > 1 && after.front() == '0') after.remove_prefix(1);
    if (after != std::to_string(*port)) std::abort();
  }
  return 0;
}
