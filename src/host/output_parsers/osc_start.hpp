// Where the next OSC sequence ("ESC ]") begins. Coloured output holds an ESC
// every few bytes but hardly a ']', so the search runs on the ']' and looks
// back one byte.
#pragma once

#include <cstring>
#include <string_view>

namespace output_parsers {

// The position of the first "ESC ]" at or after `from`, else npos.
inline std::size_t find_osc_start(std::string_view text, std::size_t from) {
  const char* const data = text.data();
  for (std::size_t at = from + 1; at < text.size(); ++at) {
    const void* hit = std::memchr(data + at, ']', text.size() - at);
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (data[at - 1] == '\x1b') return at - 1;
  }
  return std::string_view::npos;
}

}  // namespace output_parsers
