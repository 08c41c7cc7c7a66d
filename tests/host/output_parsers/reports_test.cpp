#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/output_parsers/output_parsers.hpp"
#include "test_text.hpp"

namespace output_parsers {
namespace reports_test {
namespace {

using test::esc;

std::optional<std::string> studio() {
  return "studio";
}

// One reading for both reports finds what each parser finds alone, in
// every prefix of texts where one reader reads on past the OSCs the other
// has finished with.
TEST(ParseReports, OneReadingFindsWhatEachParserFinds) {
  const std::vector<std::string> texts = {
      esc("^]0;one\a^]7;file:///a\a^]2;two^\\^]9;9;/b^\\"),
      // A directory's body runs over a title, which the title reader takes.
      esc("^]7;file:///a^]0;inner\a^]2;after\a"),
      // A title cut short by a directory, and one cut by CAN that goes on.
      esc("^]0;lost^]9;9;/c\a^]2;go\x18on\a"),
      // Links and colours between the reports, and an OSC 9;9 inside a link.
      esc("^[1m^]8;;https://x/^\\link^]8;;^\\^[m^]8;;^]9;9;/d\a^]0;t\a"),
      // A directory whose body holds a DCS with a BEL, then an unfinished one.
      esc("^]9;9;/e^Px\ay^\\^]2;t2\a^]7;file:///f"),
      // OSCs that name neither, an empty one among them, around a title and
      // a folder that a cut may leave out.
      esc("^]8;;https://x/\a^]\a^]1;icon^\^]^]0;t3\a^]8;;^\^]9;9;/g\a"),
  };
  for (const std::string& text : texts) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const std::string_view part = std::string_view(text).substr(0, cut);
      const Reports reports = parse_reports(part, studio);
      EXPECT_EQ(reports.titles, parse_terminal_titles(part)) << text << " cut at " << cut;
      EXPECT_EQ(reports.directories, parse_working_directories(part, studio))
          << text << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace reports_test
}  // namespace output_parsers
