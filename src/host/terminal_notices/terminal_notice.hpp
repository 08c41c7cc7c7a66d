// A notification a program raised with an escape sequence, cleaned for
// display: no control characters, no surrounding white space, and short
// enough for a phone's notification and the desktop's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace terminal_notices {

inline constexpr std::size_t title_limit = 256;  // characters
inline constexpr std::size_t body_limit = 1024;  // characters

struct TerminalNotice {
  std::string title;  // may be empty
  std::string body;   // never empty

  // Cleans both parts (`clean_text`); nothing when both end up empty. A
  // notice with a title alone shows it as its body.
  static std::optional<TerminalNotice> from_parts(std::string_view title, std::string_view body);

  friend bool operator==(const TerminalNotice&, const TerminalNotice&) = default;
};

// The text as valid UTF-8 (invalid bytes replaced) with every control
// character (below U+0020, U+007F to U+009F) turned into a blank, white
// space trimmed at both ends, and then cut to its first `max_chars`
// characters.
std::string clean_text(std::string_view text, std::size_t max_chars);

}  // namespace terminal_notices
