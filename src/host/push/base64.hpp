// Base64 as pushes need it: strict standard decoding of a device's sealing
// key, standard encoding (with padding) of the sealed blob and of a stored
// key, and the URL-safe form without padding of the key's short id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace push::base64 {

// Decodes the standard alphabet with padding; only the one text an encoder
// gives for some bytes is accepted: the length a multiple of 4, "=" only as
// the padding the last group needs, and the bits the padding covers zero.
// Nothing is skipped, white space included. None when the text is not that.
std::optional<std::string> decode_standard(std::string_view text);

// The standard alphabet ("+", "/") with "=" padding.
std::string encode_standard(std::string_view bytes);

// The URL-safe alphabet ("-", "_") without padding.
std::string encode_url_unpadded(std::string_view bytes);

}  // namespace push::base64
