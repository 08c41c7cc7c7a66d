// Any bytes in the state file give a document or an error text, never a
// crash; a document that reads writes a text that reads back to the same
// document and the same text. The legacy window-geometry file's reader gets
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/store/state.hpp"
#include "host/window_geometry/window_geometry.hpp"
#include "shared/codec/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto state = store::from_file_text(bytes)) {
    const std::string text = store::to_file_text(*state);
    auto again = store::from_file_text(text);
    if (!again.ok() || !(*again == *state) || store::to_file_text(*again) != text) std::abort();
  } else if (state.error().empty()) {
    std::abort();
  }
  if (auto geometry = window_geometry::from_file_text(bytes)) {
    auto again = window_geometry::from_file_text(codec::to_pretty(*geometry));
    if (!again.ok()) std::abort();
  }
  return 0;
}
