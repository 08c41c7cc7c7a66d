// Any bytes given to the record reader give a value or an error text, never a
// crash; whatever reads must write and read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/codec/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = codec::parse(text);
  if (!value.ok()) {
    if (value.error().empty()) std::abort();
    return 0;
  }
  std::string compact = codec::to_text(*value);
  auto again = codec::parse(compact);
  if (!again.ok() || codec::to_text(*again) != compact) std::abort();
  std::string pretty = codec::to_pretty(*value);
  auto from_pretty = codec::parse(pretty);
  if (!from_pretty.ok() || codec::to_text(*from_pretty) != compact) std::abort();
  return 0;
}
