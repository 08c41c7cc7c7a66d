/*
 * Table-driven checks of the predicates that tell whether a piece of terminal input is one report
 * of a given kind. Each case is passed through esc() and handed over whole, so a missing final
 * byte, a trailing byte or a second report must give false. The mouse predicate also takes a flag,
 * so it has a test of its own.
 */
#include "host/terminal_queries/reports.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "host/terminal_queries/esc_text.hpp"

namespace terminal_queries::reports {
namespace {

using terminal_queries::test::esc;

struct Recogniser {
  std::string_view name;
  std::function<bool(std::string_view)> accepts;
  // Views only: the text must outlive the table, as string literals do.
  std::vector<std::string_view> yes;
  std::vector<std::string_view> no;
};

TEST(Reports, EachRecogniserAcceptsExactlyItsForms) {
  const Recogniser recognisers[] = {
      {"cursor",
       is_cursor_report,
       {"^[1;1R", "^[24;80R", "^[?12;5R", "^[007;0R"},
       {"^[;1R", "^[1;R", "^[1R", "^[??1;1R", "^[1;1;1R", "^[1;1r", "^[1;1R ", "^[1;1", "[1;1R",
        "^[1:1R", "^[>1;1R"}},
      {"attributes",
       is_attributes_report,
       {"^[?1;2c", "^[>0;276;0c", "^[?62;22c", "^[>;c", "^[?6c"},
       {"^[1;2c", "^[?c", "^[>c", "^[?1;2", "^[?1;2cx", "^[=1c", "^[?1:2c", "^[?1;2C"}},
      {"scheme",
       is_scheme_report,
       {"^[?997;1n", "^[?997;2n"},
       {"^[?997;3n", "^[?997;n", "^[?996n", "^[997;1n", "^[?997;1n^"}},
      {"keyboard",
       is_keyboard_report,
       {"^[?0u", "^[?31u", "^[?4294967295u"},
       {"^[?u", "^[0u", "^[?1;2u", "^[?1U", "^[>1u", "^[?1"}},
      {"color",
       is_color_report,
       {"^]10;rgb:ffff/ffff/ffff\a", "^]11;rgb:0c0c/0c0c/0c0c^\\", "^]12;#fff\a", "^]11;??\a",
        "^]10;x^\\"},
       {"^]10;?\a", "^]11;?^\\", "^]10;\a", "^]13;rgb:0/0/0\a", "^]11;rgb 0/0/0\a",
        "^]11;rgb:0/0/0", "^]11;rgb:0/0/0^", "^]11;rgb:0/0/0\a\a", "^]4;1;rgb:0/0/0\a",
        "^]11;rgb:0/0/0^[", "^]11;caf\xc3\xa9\a"}},
      {"focus", is_focus_report, {"^[I", "^[O"}, {"^[i", "^[I^[O", "^I", "^[0I", "^["}},
  };
  for (const Recogniser& r : recognisers) {
    for (std::string_view yes : r.yes) EXPECT_TRUE(r.accepts(esc(yes))) << r.name << " " << yes;
    for (std::string_view no : r.no) EXPECT_FALSE(r.accepts(esc(no))) << r.name << " " << no;
  }
}

TEST(Reports, RecognisesMouseReportsOnlyWhileNoProgramMayHaveAskedForThem) {
  // Three characters follow "^[M", not three bytes: \xc3\xbf\xc2\xa0 and a space are five bytes
  // but three characters.
  const std::string_view yes[] = {
      "^[<0;10;5M", "^[<0;10;5m", "^[<64;1;1M",      "^[0;10;5M",
      "^[32;1;1M",  "^[M !!",     "^[M\x7f\x7f\x7f", "^[M\xc3\xbf\xc2\xa0 ",
  };
  // \x1f lies just below the space, and \xc4\x80 is U+0100, one past the accepted U+00FF.
  const std::string_view no[] = {
      "^[<0;10M", "^[<0;10;5;1M", "^[<;10;5M",     "^[<0;10;5", "^[0;10;5m", "^[<0;10;5Mx", "^[M !",
      "^[M !!!",  "^[M\x1f!!",    "^[M\xc4\x80!!", "^[M\xc3!!", "^[M\xff!!", "^[A",
  };
  for (std::string_view report : yes) {
    EXPECT_TRUE(is_mouse_report(false, esc(report))) << report;
    EXPECT_FALSE(is_mouse_report(true, esc(report))) << report;
  }
  // Checked with false only, since true refuses even the well-formed reports above.
  for (std::string_view report : no) EXPECT_FALSE(is_mouse_report(false, esc(report))) << report;
}

}  // namespace
}  // namespace terminal_queries::reports
