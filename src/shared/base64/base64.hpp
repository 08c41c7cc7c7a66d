// Base64 for every module that reads or writes it: the update key and
// signature, a device's push key and sealed blobs, the payloads programs put
// in notification and clipboard sequences, and the pairing link's compact
// forms. Decoding is strict: a text decodes only when it is the one text an
// encoder gives for those bytes, so two different texts never stand for the
// same key or signature, and a malformed sequence yields nothing rather than
// garbage.
#pragma once

#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace base64 {

enum class Padding {
  required,  // the length a multiple of 4, the last group closed with "="
  none,      // no "=" anywhere; a last group of 2 or 3 characters
};

// Decodes the standard alphabet ("A-Z", "a-z", "0-9", "+", "/"). With
// `Padding::required` the length is a multiple of 4 and "=" appears only as
// the one or two characters the last group needs; with `Padding::none` "="
// appears nowhere and the length is not one more than a multiple of 4 (a
// lone character holds no byte). Either way the bits below the last whole
// byte are zero, and no white space is skipped: trimming is the caller's.
// The error says what was wrong and where ("invalid character ' ' at
// offset 3"); offsets count bytes of `text` from 0.
base::Result<std::string> decode(std::string_view text, Padding padding);

// The standard alphabet with "=" padding.
std::string encode(std::string_view bytes);

// The URL-safe alphabet ("-" and "_" for "+" and "/") without padding.
std::string encode_url(std::string_view bytes);

}  // namespace base64
