// Any bytes in the session records file give a list of records or an error
// text, never a crash; a list that reads writes a text that reads back to the
// same list and the same text.
#include "host/core/session_records.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto records = core::session_records::decode(bytes);
  if (!records) {
    if (records.error().empty()) std::abort();
    return 0;
  }
  const std::string text = core::session_records::encode(*records);
  auto again = core::session_records::decode(text);
  if (!again || *again != *records || core::session_records::encode(*again) != text) std::abort();
  return 0;
}
