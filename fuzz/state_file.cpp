// Any bytes in the state file give a document or an error text, never a
// crash; a document that reads writes a text that reads back to the same
// document and the same text. The other readers of the files the store
// finds get the same bytes: the legacy window-geometry file, the saved
// placement's look at the state file, and the machine-info file that names
// the computer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/codec/codec.hpp"
#include "shared/store/host_name.hpp"
#include "shared/store/state.hpp"
#include "shared/window_geometry/window_geometry.hpp"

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
    if (!again.ok() || !(*again == *geometry)) std::abort();
  }
  if (auto placed = window_geometry::from_state_text(bytes)) {
    // A whole document that reads carries the same geometry.
    if (auto state = store::from_file_text(bytes); state && state->window_geometry != placed) {
      std::abort();
    }
  }
  if (auto name = store::host_name::pretty_hostname(bytes); name && name->size() > bytes.size()) {
    std::abort();
  }
  return 0;
}
