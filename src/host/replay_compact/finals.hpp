// Which control sequences draw and which switch screens: shared by the
// screen model and the reader that finds what a clear hides, so the two
// agree on what is drawing.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace replay_compact::finals {

// Finals of the cursor and editing functions (no prefix or intermediate).
inline constexpr auto screen_finals = [] {
  std::array<bool, 256> table{};
  for (char f : std::string_view("@ABCDEFGHIJKLMPSTXZ`abdef"))
    table[static_cast<unsigned char>(f)] = true;
  return table;
}();

inline bool is_screen_final(char f) {
  return screen_finals[static_cast<unsigned char>(f)];
}

// The DEC private modes that switch screens or save the cursor with them.
inline bool is_alt_screen_mode(std::uint32_t mode) {
  return mode == 47 || mode == 1047 || mode == 1049 || mode == 1048;
}

}  // namespace replay_compact::finals
