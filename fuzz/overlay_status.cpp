// Any bytes in the overlay node's `status.json` give a status or none, never
// a crash; a status that reads writes back to a text that reads to the same
// status.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/overlay_node/status.hpp"
#include "shared/codec/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto status = overlay_node::parse_status(bytes);
  if (!status) return 0;
  if (overlay_node::parse_status(codec::to_text(*status)) != status) std::abort();
  return 0;
}
