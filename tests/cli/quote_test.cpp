// Words shown back in messages: quoted, and harmless on a terminal.
#include "cli/quote.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(Quoted, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", R"("")"},
      {"frobnicate", R"("frobnicate")"},
      {"it's", R"("it's")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"tab\there\r\n", R"("tab\there\r\n")"},
      {"nul\0x"sv, R"("nul\0x")"},
      {"\x1b]0;title\x07", R"("\u{1b}]0;title\u{7}")"},
      {"\x7f\xc2\x80\xc2\x9b", R"("\u{7f}\u{80}\u{9b}")"},  // DEL and C1 controls
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xae"
       "b",
       R"("a\u{202e}b")"},  // a right-to-left override would reorder the line
      {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u{200b}\u{feff}")"},  // invisible characters
      {"\xff\xc3", R"("\xff\xc3")"},                          // bytes that are not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
}

}  // namespace
}  // namespace cli
