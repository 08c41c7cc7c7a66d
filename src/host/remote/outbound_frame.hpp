// How one outbound JSON text goes on the wire: as a Text message, or, for a
// client that asked for compression, a large text as a Binary message of raw
// DEFLATE (RFC 1951: no zlib or gzip wrapper, so the client inflates it with
// a raw inflater).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace remote {

// Smaller texts gain too little to be worth the client's inflate.
inline constexpr std::size_t deflate_threshold = 2048;

struct OutboundFrame {
  bool binary = false;  // Binary (compressed) or Text
  std::string payload;

  bool operator==(const OutboundFrame&) const = default;
};

// Compresses at level 1 with a 32 KiB window when `deflate` is chosen and the
// text is `deflate_threshold` bytes or longer; a text otherwise, and also
// when compression fails.
OutboundFrame outbound_frame(std::string_view text, bool deflate);

}  // namespace remote
