// A pseudo-terminal's size, as the session code and the keeper link both
// name it; on its own so that naming it costs nothing.
#pragma once

#include <cstdint>

namespace pty_client {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;
  friend bool operator==(const PtySize&, const PtySize&) = default;
};

}  // namespace pty_client
