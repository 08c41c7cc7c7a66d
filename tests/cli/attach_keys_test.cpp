// The attach client's reading of typed keys and its output filter.
#include "cli/attach_keys.hpp"

#include <gtest/gtest.h>

#include "cli/attach_session.hpp"
#include "cli/osc_filter.hpp"

namespace cli::attach {
namespace {

using keys::Action;

struct Typed {
  std::vector<std::string> reads;  // one entry per read of standard input
  std::string input;               // everything sent to the session
  Action action;
  bool pending_after;
};

TEST(AttachKeys, ThePrefixAndWhatFollowsIt) {
  const Typed cases[] = {
      {{"ls\r"}, "ls\r", Action::none, false},
      {{"\x1c"
        "d"},
       "",
       Action::detach,
       false},
      {{"\x1c", "d"}, "", Action::detach, false},  // split over two reads
      {{"\x1c\x04"}, "", Action::detach, false},   // Ctrl+D
      {{"\x1c"
        "D"},
       "\x1c"
       "D",
       Action::none,
       false},                                      // capital D is a key
      {{"\x1c\x1c"}, "\x1c", Action::none, false},  // twice types it once
      {{"\x1c"
        "x"},
       "\x1c"
       "x",
       Action::none,
       false},
      {{"ab\x1c"}, "ab", Action::none, true},  // pending at the end
      {{"\x1c"
        "s",
        "more"},
       "",
       Action::send,
       false},
      {{"a\x1c"
        "dzz"},
       "a",
       Action::detach,
       false},  // later keys dropped
      {{"\x1c "}, "\x1c ", Action::none, false},
      // A keyboard that reports Ctrl+\ and Ctrl+d as key reports.
      {{"\x1b[92;5u", "\x1b[100;5u"}, "", Action::detach, false},
      {{"\x1b[27;5;92~s"}, "", Action::send, false},
      {{"\x1b[92;5u\x1b[120u"}, "\x1b[92;5u\x1b[120u", Action::none, false},
      // Not key reports: their bytes are keys one by one.
      {{"\x1b[A"}, "\x1b[A", Action::none, false},
      {{"\x1b[1;5"}, "\x1b[1;5", Action::none, false},
  };
  for (const Typed& c : cases) {
    std::optional<std::string> pending;
    std::string input;
    Action action = Action::none;
    for (const std::string& read : c.reads) {
      keys::Decoded decoded = keys::decode(read, pending);
      input += decoded.input;
      if (decoded.action != Action::none) {
        action = decoded.action;
        break;
      }
    }
    EXPECT_EQ(input, c.input) << c.reads.front();
    EXPECT_EQ(action, c.action) << c.reads.front();
    EXPECT_EQ(pending.has_value(), c.pending_after) << c.reads.front();
  }
}

TEST(AttachKeys, KeyReports) {
  EXPECT_EQ(keys::csi_key("\x1b[100;5uX")->length, 8u);
  EXPECT_EQ(keys::csi_key("\x1b[100;5u")->command, keys::Command::detach);
  EXPECT_EQ(keys::csi_key("\x1b[;5u")->command, keys::Command::none);  // code 1
  EXPECT_EQ(keys::csi_key("\x1b[100;3u")->command, keys::Command::none);
  EXPECT_EQ(keys::csi_key("\x1b[1114112u")->command, keys::Command::none);
  EXPECT_FALSE(keys::csi_key("\x1b[27;5~"));
  EXPECT_FALSE(keys::csi_key("\x1b[15~"));
  EXPECT_FALSE(keys::csi_key("\x1b[100;5"));
}

// Split at every byte, the filter writes the same.
std::string filtered_in_pieces(std::string_view text, std::size_t cut) {
  OscMarkerFilter filter;
  std::string out;
  filter.filter(text.substr(0, cut), out);
  filter.filter(text.substr(cut), out);
  return out;
}

TEST(OscMarkerFilter, DropsTheMarkersAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\x1b]633;A\x07"
       "b",
       "ab"},
      {"\x1b]6973;launched;0\x07$ ", "$ "},
      {"\x1b]777;notify;x;y\x1b\\z", "z"},
      {"\x1b]9;9;/home\x07", ""},
      {"\x1b]9;9\x07", ""},
      {"\x1b]9;4;1;50\x07", "\x1b]9;4;1;50\x07"},
      {"\x1b]0;title\x07", "\x1b]0;title\x07"},
      {"\x1b]8;;http://x\x1b\\link", "\x1b]8;;http://x\x1b\\link"},
      {"\x1b[31mred\x1b\x1b[0m", "\x1b[31mred\x1b\x1b[0m"},
      {"\x1b]63\x07", "\x1b]63\x07"},
  };
  for (const auto& [text, expected] : cases) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(filtered_in_pieces(text, cut), expected) << text << " cut at " << cut;
    }
  }
}

// A marker runs to its first BEL or ST: another sequence inside it, even
// another OSC, goes with it, and so do CAN, SUB and C1 controls, which end
// a string for a terminal; they are head bytes when they come first.
TEST(OscMarkerFilter, AMarkerRunsToItsFirstBelOrSt) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\x1b]633;A\x1b[1m\x1b]0;t\x07x", "ax"},
      {"\x1b]633;A\x1b[1mB\x1b\\x", "x"},
      {"\x1b]9;9;/a\x1bP1q\x07"
       "b\x1b\\c",
       "b\x1b\\c"},
      {"\x1b]777;a\xC2\x9C"
       "b\x07x",
       "x"},
      {"\x1b]6\x18"
       "3;A\x07x",
       "\x1b]6\x18"
       "3;A\x07x"},
      {"\x1b]0;\x18t\x1b]633;A\x07x", "\x1b]0;\x18t\x1b]633;A\x07x"},
      {"\x1b]0;t\x1b[1m\x1b]633;A\x07x", "\x1b]0;t\x1b[1m\x1b]633;A\x07x"},
      {"\x1b]63\x1b\x1b\\x", "\x1b]63\x1b\x1b\\x"},
      {"\x1bP1q\x1b\x1b]633;A\x07x", "\x1bP1q\x1bx"},
  };
  for (const auto& [text, expected] : cases) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(filtered_in_pieces(text, cut), expected)
          << testing::PrintToString(text) << " cut at " << cut;
    }
  }
}

// A read of the user's terminal may end inside a character: that character
// waits for the next read, whatever came before it in the same read.
TEST(AttachSession, ACharacterCutOffAtTheEndWaitsForTheNextRead) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"abc", 3},
      {"ab\xf0\x9f\x98", 2},
      {"a\xff\x62\xf0\x9f\x98", 3},
      {"a\xc3(\xe9", 3},
      {"\xff\xfe", 2},
      {"\xf0\x9f\x98\x80\xe2\x82", 4},
      {"\xe2\x82x", 3},
      {"", 0},
  };
  for (const auto& [text, sendable] : cases) {
    EXPECT_EQ(sendable_length(text), sendable) << ::testing::PrintToString(std::string(text));
  }
}

TEST(AttachSession, ExitCodes) {
  using nlohmann::json;
  const std::pair<json, int> cases[] = {
      {json(2), 2},
      {json(-5), -5},
      {json(2147483647), 2147483647},
      {json(2147483648LL), 1},
      {json(-2147483649LL), 1},
      {json(9223372036854775807ULL), 1},
      {json(9223372036854775808ULL), 0},
      {json(2.5), 0},
      {json("2"), 0},
      {json(nullptr), 0},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(exit_code_of(code), expected) << code;
}

}  // namespace
}  // namespace cli::attach
