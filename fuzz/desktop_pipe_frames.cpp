// The desktop pipe's frame reader on any bytes: every frame it completes
// decodes to a frame or a clear error, and re-encoding a decoded data frame
// reads back the same; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/desktop_pipe/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace desktop_pipe;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte chooses how the stream is cut into pieces.
  std::size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
  frame::FrameReader reader;
  while (!input.empty() && !reader.failed()) {
    input.remove_prefix(reader.put(input.substr(0, piece)));
    if (!reader.done()) continue;
    auto decoded = reader.take();
    if (!decoded) continue;
    if (auto* text = std::get_if<DataFrame>(&*decoded)) {
      auto again = frame::decode(frame::kind_data, frame::encode_data(*text).substr(5));
      if (!again || std::get<DataFrame>(*again) != *text) std::abort();
    }
  }
  return 0;
}
