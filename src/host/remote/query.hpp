// What a remote client says in its WebSocket URL's query (the text after
// the first "?" of the upgrade request's target, exactly as sent, never
// percent-decoded): a sign-in it wants handled at once, and whether it takes
// large messages compressed. Both readers take any bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace remote {

// Longest "auth=" value looked at: the Base64 form of `sign_in_limit` bytes
// with its padding. A longer value is refused without being decoded.
inline constexpr std::size_t sign_in_value_limit = 5465;
// Longest sign-in text passed on; a sign-in message is far smaller.
inline constexpr std::size_t sign_in_limit = 4096;

// The first "&"-separated segment that begins with "auth=": its value, with
// trailing "=" removed, decoded as unpadded URL-safe Base64 into UTF-8 text
// of at most `sign_in_limit` bytes. None when there is no such segment or
// its value fails any of these; later segments are never tried.
std::optional<std::string> url_sign_in(std::string_view query);

// Whether some "&"-separated segment is exactly "z=deflate".
bool wants_deflate(std::string_view query);

// Strict unpadded URL-safe Base64 ("A-Z", "a-z", "0-9", "-", "_"): none for
// a character outside the alphabet, a length of 1 modulo 4, or a last symbol
// whose unused bits are not zero.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace remote
