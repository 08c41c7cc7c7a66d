// Test cases write ESC as '^' and BEL as '\a', so they read like the
// sequences they are.
#pragma once

#include <string>
#include <string_view>

namespace terminal_queries::test {

inline std::string esc(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '^') c = '\x1b';
  }
  return out;
}

}  // namespace terminal_queries::test
