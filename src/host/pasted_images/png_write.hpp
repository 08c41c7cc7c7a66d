// Encoding an RGBA picture as PNG, the clipboard's image type.
#pragma once

#include <string>

#include "host/pasted_images/picture.hpp"
#include "shared/base/result.hpp"

namespace pasted_images {

// Errors: "the image is too wide or too tall" (a side past 32 bits),
// "the image's pixels are missing" (fewer than width * height * 4 bytes),
// or libpng's words.
base::Result<std::string> encode_png(const Picture& picture);

}  // namespace pasted_images
