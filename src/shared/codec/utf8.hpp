// UTF-8 as the codec needs it: texts read from JSON must be valid, and texts
// written into JSON always are, whatever bytes a caller hands in (terminal
// output cut mid-character, a title from an escape sequence): each invalid
// stretch is written as U+FFFD, the way a lossy conversion does it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace codec::utf8 {

// Length of the valid sequence at p (1 to 4), or 0 when it is not one: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t sequence_length(const unsigned char* p, std::size_t left);

// How many bytes at p one U+FFFD stands for when the sequence there is
// invalid: the longest prefix that could still have begun a valid sequence,
// at least one byte.
std::size_t invalid_length(const unsigned char* p, std::size_t left);

bool is_valid(std::string_view text);

// How many bytes from p on are ASCII (below 0x80): the long plain stretches
// of terminal output are skipped sixteen bytes (or a word) at a time.
std::size_t ascii_run(const unsigned char* p, std::size_t left);

// Appends text, each invalid stretch replaced by U+FFFD.
void append_lossy(std::string& out, std::string_view text);

}  // namespace codec::utf8
