// A decoded picture: 8-bit RGBA, rows top to bottom, no padding between rows.
#pragma once

#include <cstdint>
#include <string>

namespace pasted_images {

struct Picture {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::string rgba;  // width * height * 4 bytes
};

// The largest picture decoded: 64 megapixels (256 MiB as RGBA). A 32 MiB
// body can declare far more than that; a phone's photo is well within it.
inline constexpr std::uint64_t max_pixels = 64ull * 1024 * 1024;

}  // namespace pasted_images
