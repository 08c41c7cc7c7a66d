// URL-safe base64 without padding, the alphabet of the pairing link's compact
// forms. Encoding only: the link is read by the phone, never by this program.
#pragma once

#include <string>
#include <string_view>

namespace pairing_link {

inline constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Six bits at a time from the most significant end; the last symbol holds the
// remaining bits followed by zero bits.
std::string base64url_encode(std::string_view bytes);

}  // namespace pairing_link
