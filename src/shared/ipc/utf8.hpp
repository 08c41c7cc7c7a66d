// UTF-8 validity for the decoders of local channels (desktop-pipe names and
// text, control lines): no overlong forms, no surrogates, nothing above
// U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace ipc {

bool valid_utf8(std::string_view bytes);

// Whether bytes[i] continues a multi-byte character (10xxxxxx).
inline bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace ipc
