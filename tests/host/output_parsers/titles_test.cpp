/*
 * Checks which titles parse_terminal_titles takes from terminal output, and in what form. Two
 * tables pair a piece of output with the titles expected from it, one for the general rules and
 * one for control characters inside a title. Each text is read whole and then again cut at every
 * length, which shows that a title is given only once its end has arrived. A separate test covers
 * the length limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/output_parsers/output_parsers.hpp"
#include "test_text.hpp"

namespace output_parsers {
namespace titles_test {
namespace {

using test::esc;

using Titles = std::vector<std::string>;

// The text holds real control bytes: esc has already turned each "^" into ESC.
struct Case {
  std::string_view name;
  std::string text;
  Titles titles;
};

TEST(ParseTerminalTitles, Table) {
  // The literal is split because a hex escape takes every hex digit after it, so "\x80a" would be
  // read as one number. U+0080 and U+009F are the ends of the C1 range and are removed; U+00A0
  // lies just past it and stays.
  const std::string c1 =
      "\xC2\x80"
      "a"
      "\xC2\x9F"
      "b"
      "\xC2\xA0";  // U+0080, U+009F, U+00A0
  // Only the exact numbers 0 and 2 set a title, so "02" and "20" do not. An ESC that is not part
  // of ST drops the title but may open the next one: in "^]0;lost^]2;kept" only "kept" comes out.
  const std::vector<Case> cases = {
      {"bel ended", esc("^]0;build\a"), {"build"}},
      {"st ended", esc("^]2;test^\\"), {"test"}},
      {"last of a chunk wins", esc("^]0;build\a$ ls\r\n^]2;test^\\"), {"build", "test"}},
      {"icon name only is no title", esc("^]1;icon\a"), {}},
      {"other osc numbers", esc("^]02;x\a^]20;y\a^]10;?\a^]7;file:///\a"), {}},
      {"empty title skipped", esc("^]0;\a^]2;^\\"), {}},
      {"title of controls only skipped", esc("^]0;\t\x7f\a"), {}},
      {"tab and del removed",
       esc("^]2;a\tb\x7f"
           "c\a"),
       {"abc"}},
      {"c1 controls removed, nbsp kept", esc("^]2;") + c1 + "\a", {"ab\xC2\xA0"}},
      {"unicode kept",
       esc("^]0;caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x9A\x80\a"),
       {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x9A\x80"}},
      {"invalid utf-8 replaced",
       esc("^]0;a\xFF"
           "b\a"),
       {"a\xEF\xBF\xBD"
        "b"}},
      {"unfinished", esc("^]0;never ends"), {}},
      {"esc without backslash ends it without a title", esc("^]0;abc^[1mdef\a"), {}},
      {"next title begins at that esc", esc("^]0;lost^]2;kept\a"), {"kept"}},
      {"st ends at the first esc", esc("^]0;a^\\b\a"), {"a"}},
      {"cut before the terminator", esc("^]0;ab^"), {}},
      {"plain text around", esc("one ^[2J two ^]0;t\a three"), {"t"}},
      {"back to back", esc("^]0;a\a^]0;b\a^]2;c^\\"), {"a", "b", "c"}},
      {"bare esc bracket", esc("^]^]0;x\a"), {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_terminal_titles(c.text), c.titles);
    // For "build" this means that any cut before the BEL must give no title at all, not a
    // shortened one.
    test::expect_prefixes_agree(c.text,
                                [](const std::string& t) { return parse_terminal_titles(t); });
  }
}

TEST(ParseTerminalTitles, CutToTheLimitInCharacters) {
  std::string long_title;
  // These 300 characters are 600 bytes, so a limit counted in bytes would keep only half of what
  // is expected.
  for (int i = 0; i < 300; ++i) long_title += "\xC3\xA9";  // é, two bytes each
  const Titles titles = parse_terminal_titles(esc("^]0;\x01") + long_title + "\a");
  ASSERT_EQ(titles.size(), 1u);
  // The removed control does not count towards the limit.
  EXPECT_EQ(titles[0], long_title.substr(0, 2 * title_limit));

  // One character over the limit: the title is cut, not dropped, and loses just the final "y".
  const std::string exact(title_limit, 'x');
  EXPECT_EQ(parse_terminal_titles(esc("^]2;") + exact + "y\a"), Titles{exact});
}

}  // namespace
}  // namespace titles_test
}  // namespace output_parsers

namespace output_parsers {
namespace titles_test {
namespace {

// CAN, SUB and C1 controls end a string for a terminal, but a title runs to
// its BEL or ST: they stay in it (and are then removed as controls), while
// any ESC other than ST still ends it without a title.
TEST(ParseTerminalTitles, RunsOverCancelsAndC1Controls) {
  // A CAN between the number and the semicolon spoils the head, so nothing is taken. After a CAN
  // in the body the title is still open, so the ESC of a colour drops it, and the ESC of a new
  // title drops it and starts that one.
  const std::vector<Case> cases = {
      {"can",
       test::esc("^]0;a\x18"
                 "b\a"),
       {"ab"}},
      {"sub then st",
       test::esc("^]2;a\x1a"
                 "b^\\"),
       {"ab"}},
      {"c1 string terminator",
       test::esc("^]0;a\xC2\x9C"
                 "b\a"),
       {"ab"}},
      {"can then a colour", test::esc("^]0;a\x18^[1mb\a"), {}},
      {"can then the next title", test::esc("^]0;a\x18^]2;b\a"), {"b"}},
      {"can in the head", test::esc("^]0\x18;a\a"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_terminal_titles(c.text), c.titles);
    // This would catch a reader that ended the title at a CAN: a cut there would give "a", while
    // the whole text gives "ab".
    test::expect_prefixes_agree(c.text,
                                [](const std::string& t) { return parse_terminal_titles(t); });
  }
}

}  // namespace
}  // namespace titles_test
}  // namespace output_parsers
