// Strict standard base64 for the update key and signature: a text that
// decodes must be the one form an encoder gives for those bytes, so two
// different texts never stand for the same signature.
#pragma once

#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace updater::base64 {

// Decodes the standard alphabet ("A-Z", "a-z", "0-9", "+", "/") with padding
// required and canonical: the length a multiple of 4, "=" only as the one or
// two characters the last group needs, and the bits the padding leaves over
// all zero. No white space is skipped. The error says what was wrong and
// where ("invalid character ' ' at offset 3").
base::Result<std::string> decode(std::string_view text);

}  // namespace updater::base64
