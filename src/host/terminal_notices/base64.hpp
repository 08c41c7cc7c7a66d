// Strict standard Base64 (RFC 4648, alphabet A-Z a-z 0-9 + /) for the
// payloads programs put in notification and clipboard sequences. Strict: any
// byte outside the alphabet, misplaced padding, or leftover bits that are not
// zero make the text undecodable, so that a malformed sequence produces
// nothing rather than garbage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace terminal_notices::base64 {

enum class Padding {
  required,  // length a multiple of 4, the last group padded with '='
  none,      // no '=' anywhere; a last group of 2 or 3 characters
};

std::optional<std::string> decode(std::string_view text, Padding padding);

}  // namespace terminal_notices::base64
