// Test texts write ESC as "^" so that cases read like the sequences they are.
#pragma once

#include <string>
#include <string_view>

namespace replay_compact::testing {

inline std::string esc(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '^') c = '\x1b';
  }
  return out;
}

inline std::string carets(std::string text) {
  for (char& c : text) {
    if (c == '\x1b') c = '^';
  }
  return text;
}

}  // namespace replay_compact::testing
