#include "shared/debug/format.hpp"

namespace debug::detail {

// Writes the literal text up to the next "{}" and consumes it; at the end of
// the pattern, writes the rest. "{{" and "}}" are single braces; a lone
// brace is written as it is.
void format_piece(std::ostringstream& out, std::string_view& pattern) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '{' && next == '}') {
      pattern.remove_prefix(i + 2);
      return;
    }
    out << c;
    i += (c == '{' && next == '{') || (c == '}' && next == '}') ? 2 : 1;
  }
  pattern = {};
}

}  // namespace debug::detail
