// Unicode text helpers the records need: lossy UTF-8 decoding, the Unicode
// White_Space set, the full lower-case mapping, counting in scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace models::text {

// Decodes bytes as UTF-8, each maximal invalid subpart becoming one U+FFFD.
std::u32string decode_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

// Tab, line feed, vertical tab, form feed, carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// True when some character of the (UTF-8) text is white space.
bool contains_white_space(std::string_view utf8);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view utf8);

// The first `count` scalar values of the text (all of it when shorter).
std::string_view first_chars(std::string_view utf8, std::size_t count);

// The full lower-case mapping of every character, including the multi-
// character ones and the final form of the capital sigma at the end of a word.
std::u32string to_lower(std::u32string_view text);

}  // namespace models::text
