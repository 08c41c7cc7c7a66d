/*
 * Encodes a Picture as a PNG held in memory, using libpng's simplified interface. The dimensions
 * and the pixel buffer are checked first, because libpng is given only a pointer and cannot tell
 * how long the buffer is.
 */
#include "host/pasted_images/png_write.hpp"

#include <png.h>

#include <cstring>
#include <limits>

namespace pasted_images {

base::Result<std::string> encode_png(const Picture& picture) {
  constexpr std::uint64_t side_max = std::numeric_limits<std::uint32_t>::max();
  if (picture.width > side_max || picture.height > side_max) {
    return base::fail("the image is too wide or too tall");
  }
  // Dividing avoids the overflow that width * height * 4 could have. A 3 by 2 picture with 20
  // bytes gives 20 / 4 / 3 = 1 row, less than 2, and is refused.
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() / 4 / picture.width < picture.height) {
    return base::fail("the image's pixels are missing");
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr)) {
    return base::fail(std::string("the image could not be written as PNG: ") + image.message);
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, picture.rgba.data(), 0, nullptr)) {
    return base::fail(std::string("the image could not be written as PNG: ") + image.message);
  }
  // The second call sets size to the bytes it actually wrote.
  png.resize(size);
  return png;
}

}  // namespace pasted_images
