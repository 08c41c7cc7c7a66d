// The raw DEFLATE of large outbound texts, through zlib.
#include "host/remote/outbound_frame.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace remote {

namespace {

// Negative window bits ask zlib for a raw stream; 15 is the 32 KiB window.
constexpr int raw_window_bits = -15;
constexpr int memory_level = 8;  // zlib's default

// One raw stream of the whole text, or none on any failure.
bool deflate_raw(std::string_view text, std::string& out) {
  if (text.size() > std::numeric_limits<uInt>::max()) return false;
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, raw_window_bits, memory_level, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  // A quarter of the text to begin with (JSON of terminal output compresses
  // well), doubled whenever it fills.
  out.resize(std::max<std::size_t>(text.size() / 4, 64));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::size_t produced = 0;
  int status = Z_OK;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    const std::size_t room =
        std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
    stream.avail_out = static_cast<uInt>(room);
    status = deflate(&stream, Z_FINISH);
    produced += room - stream.avail_out;
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    // zlib stopped short of the end with room left: it cannot go on.
    if (stream.avail_out != 0) break;
    out.resize(out.size() * 2);
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return false;
  out.resize(produced);
  return true;
}

}  // namespace

OutboundFrame outbound_frame(std::string_view text, bool deflate) {
  if (deflate && text.size() >= deflate_threshold) {
    OutboundFrame frame{true, {}};
    if (deflate_raw(text, frame.payload)) return frame;
  }
  return {false, std::string(text)};
}

}  // namespace remote
