// Feeds arbitrary bytes to the keeper's frame reader, whole and split in two,
// and checks that it never crashes, that the split never changes what is
// read, and that every frame it reads is written back to the same frame.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shared/keeper_protocol/frame.hpp"

namespace {

using keeper_protocol::Frame;
using keeper_protocol::FrameReader;

struct Reading {
  std::vector<std::optional<Frame>> frames;
  bool failed = false;
};

Reading read_all(std::string_view first, std::string_view second) {
  Reading reading;
  FrameReader reader;
  for (std::string_view piece : {first, second}) {
    while (!piece.empty() && !reader.failed()) {
      piece.remove_prefix(reader.put(piece));
      if (reader.done()) reading.frames.push_back(reader.take());
    }
    if (reader.done()) reading.frames.push_back(reader.take());
  }
  reading.failed = reader.failed();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Reading whole = read_all(bytes, {});
  std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  Reading split = read_all(bytes.substr(0, cut), bytes.substr(cut));
  if (split.frames != whole.frames || split.failed != whole.failed) std::abort();
  for (const auto& frame : whole.frames) {
    if (!frame) continue;
    std::string encoded = keeper_protocol::encode(*frame);
    Reading again = read_all(encoded, {});
    if (again.frames.size() != 1 || again.frames[0] != frame) std::abort();
  }
  return 0;
}
