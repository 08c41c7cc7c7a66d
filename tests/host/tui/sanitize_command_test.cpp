// The one-line text shown for a command line or title.
#include "host/tui/sanitize_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tui {
namespace sanitize_command_test {
namespace {

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SanitizeCommand, Cases) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::string sixty(60, 'a');
  const Case cases[] = {
      {"ls -la", "ls -la"},
      {"  git\t\tstatus \n", "git status"},
      {"a\x1b[31mb", "a [31mb"},
      {"a\x7f\u0085\u009fb", "a b"},    // DEL and C1 controls
      {"a\u00a0\u3000b\u2028", "a b"},  // other white space collapses too
      {"", std::nullopt},
      {" \t\r\n\x01", std::nullopt},
      {sixty, sixty},  // 60 characters fit
      {sixty + "b", std::string(59, 'a') + "\u2026"},
      // The cut counts characters and trims the blank it may end on.
      {std::string(58, 'a') + " bcd", std::string(58, 'a') + "\u2026"},
      // Bytes that are not UTF-8 show as replacement characters.
      {std::string(61, '\xc3'), repeat("\ufffd", 59) + "\u2026"},
      {std::string(30, 'x') + "\u00e9\u00e9\u00e9" + std::string(40, 'y'),
       std::string(30, 'x') + "\u00e9\u00e9\u00e9" + std::string(26, 'y') + "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_command(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sanitize_command_test
}  // namespace tui
