// Pasted images: any bytes a device posts give the decoder a picture whose
// pixels fill exactly its size within the bound, or one of its errors;
// never a crash, and never a picture the PNG writer refuses.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/pasted_images/decode.hpp"
#include "host/pasted_images/png_write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto picture = pasted_images::decode(bytes);
  if (!picture) {
    const std::string& error = picture.error();
    if (error != "not an image this computer can read" &&
        error != "the image is larger than 64 megapixels" &&
        !error.starts_with("the image is damaged: ")) {
      std::abort();
    }
    return 0;
  }
  if (picture->width == 0 || picture->height == 0 ||
      picture->width * picture->height > pasted_images::max_pixels ||
      picture->rgba.size() != picture->width * picture->height * 4) {
    std::abort();
  }
  // Small pictures go round through the PNG writer too.
  if (picture->rgba.size() <= 1 << 20 && !pasted_images::encode_png(*picture)) std::abort();
  return 0;
}
