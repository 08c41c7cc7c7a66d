// What the last clear of the alternate screen hides: the text that stays,
// for output that starts on either screen.
#include <gtest/gtest.h>

#include <string>

#include "host/replay_compact/carets.hpp"
#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact {
namespace {

using testing::carets;
using testing::esc;

struct ClearCase {
  const char* name;
  bool alt_screen;
  std::string_view text;
  std::string_view kept;
};

const ClearCase clear_cases[] = {
    {"drawing before the clear goes", true, "ab^[3;4Hcd\r\n^[H^[2Jef", "^[H^[2Jef"},
    {"the clear may come first", true, "ab^[2J^[1;1Hcd", "^[2J^[1;1Hcd"},
    {"only the last clear counts", true, "ab^[H^[2Jcd^[H^[2Jef", "^[H^[2Jef"},
    {"a clear alone leaves the cursor where drawing put it", true, "ab^[2Jcd", "ab^[2Jcd"},
    {"attributes since the last reset stay", true, "^[1m^[31mab^[0;4m^[7mcd^[H^[2J",
     "^[0;4m^[7m^[H^[2J"},
    {"without a reset every attribute stays", true, "^[1mab^[31mcd^[H^[2J", "^[1m^[31m^[H^[2J"},
    {"the last designation of each set stays", true, "^(0ab^)0^(Bcd^[H^[2J", "^)0^(B^[H^[2J"},
    {"modes, shifts, titles and the region stay", true,
     "^[?25lab\x0e"
     "cd^]0;t\x07^[2;5r^[4hef^[H^[2J",
     "^[?25l\x0e^]0;t\x07^[2;5r^[4h^[H^[2J"},
    {"the main screen stays whole", false, "ab^[1m^[0m^[?1049hcd^[31m^[?1049lef^[?1049hgh^[H^[2J",
     "ab^[1m^[0m^[?1049h^[31m^[?1049lef^[?1049h^[H^[2J"},
    {"on the main screen a clear hides nothing", false, "ab^[H^[2Jcd", "ab^[H^[2Jcd"},
    {"a cursor saved before the clear keeps everything", true, "ab^7cd^[H^[2Jef",
     "ab^7cd^[H^[2Jef"},
    {"a clear before a cursor save still counts", true, "ab^[H^[2Jcd^[scd^[H^[2J",
     "^[H^[2Jcd^[scd^[H^[2J"},
    {"leaving with the cursor where drawing put it", true, "ab^[?47lcd^[?47h^[H^[2J",
     "ab^[?47lcd^[?47h^[H^[2J"},
    {"a tab stop set at the cursor", true, "ab^Hcd^[H^[2J", "ab^Hcd^[H^[2J"},
    {"a reset", true, "ab^ccd^[H^[2J", "ab^ccd^[H^[2J"},
    {"a cancel", true, "ab^[1:2Hcd\x18^[H^[2J", "ab^[1:2Hcd\x18^[H^[2J"},
    {"a device control string stays", true, "ab^P+q544e^\\cd^[H^[2J", "^P+q544e^\\^[H^[2J"},
    {"another string", true, "ab^_Gq^\\^[H^[2J", "ab^_Gq^\\^[H^[2J"},
    {"erasing saved lines stays", true, "ab^[3J^[H^[2J", "^[3J^[H^[2J"},
    {"no clear", true, "ab^[1;1Hcd", "ab^[1;1Hcd"},
};

TEST(HiddenByClear, KeepsWhatOutlivesTheLastClear) {
  for (const ClearCase& c : clear_cases) {
    const std::string text = esc(c.text);
    const std::vector<Range> hidden = hidden_by_clear(text, c.alt_screen);
    EXPECT_EQ(carets(keep_outside(text, 0, text.size(), hidden)), carets(esc(c.kept))) << c.name;
    for (std::size_t i = 1; i < hidden.size(); ++i) {
      EXPECT_LT(hidden[i - 1].end, hidden[i].start) << c.name;
    }
  }
}

}  // namespace
}  // namespace replay_compact
