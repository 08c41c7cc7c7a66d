// Reading a pasted image: the format recognised from the bytes themselves
// (PNG, JPEG, GIF, WebP, TIFF), decoded to 8-bit RGBA by that format's library.
// Pure and for any thread; every library's errors come back as values.
#pragma once

#include <optional>
#include <string_view>

#include "host/pasted_images/picture.hpp"
#include "shared/base/result.hpp"

namespace pasted_images {

enum class Format { png, jpeg, gif, webp, tiff };

// The format the first bytes announce; none for anything else.
std::optional<Format> recognise(std::string_view bytes);

// The picture, or why not: "not an image this computer can read",
// "the image is damaged: <library's words>", "the image is larger than 64
// megapixels".
base::Result<Picture> decode(std::string_view bytes);

}  // namespace pasted_images
