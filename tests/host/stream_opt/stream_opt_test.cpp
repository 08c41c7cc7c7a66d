#include "host/stream_opt/stream_opt.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace stream_opt {
namespace {

// Writes ESC as "^" so the cases read like the sequences they are; BEL is "\a".
std::string esc(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '^') c = '\x1b';
  }
  return out;
}

std::string feed(StreamOpt& state, const std::vector<std::string>& chunks) {
  std::string out;
  for (const std::string& chunk : chunks) out += optimize(state, chunk);
  return out;
}

// The watched modes as "1000h 1006l", in the order of `watched_modes`.
std::string modes_text(const WatchedModes& modes) {
  std::string out;
  for (std::uint32_t mode : watched_modes) {
    if (auto flag = modes.find(mode)) {
      if (!out.empty()) out += ' ';
      out += std::to_string(mode) + (*flag ? "h" : "l");
    }
  }
  return out;
}

struct Case {
  std::vector<std::string> chunks;
  std::string output;
  std::string modes;  // after the last chunk
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> icon = std::nullopt;
  std::string pending = "";
  // False when a sequence in it is too long to be held back, so the result
  // depends on where the chunks are cut.
  bool splittable = true;
};

// Checks the case as given, and, when the cuts do not matter, the joined
// input as one chunk and as two chunks cut at every byte offset.
void check(const Case& c) {
  std::vector<std::string> chunks;
  std::string joined;
  for (const std::string& chunk : c.chunks) {
    chunks.push_back(esc(chunk));
    joined += chunks.back();
  }
  const std::string label = esc(joined);
  StreamOpt state;
  EXPECT_EQ(feed(state, chunks), esc(c.output)) << label;
  EXPECT_EQ(modes_text(state.modes), c.modes) << label;
  EXPECT_EQ(state.title, c.title) << label;
  EXPECT_EQ(state.icon, c.icon) << label;
  EXPECT_EQ(state.pending, esc(c.pending)) << label;
  if (!c.splittable) return;
  for (std::size_t cut = 0; cut <= joined.size(); ++cut) {
    StreamOpt split;
    std::string out = feed(split, {joined.substr(0, cut), joined.substr(cut)});
    ASSERT_EQ(out, esc(c.output)) << label << " cut at " << cut;
    ASSERT_EQ(split, state) << label << " cut at " << cut;
  }
}

TEST(StreamOptModes, Cases) {
  const Case cases[] = {
      // A repeat within one run of sequences is dropped, in any order of
      // parameters and with ':' as separator.
      {{"^[?1000h^[?1006h^[?1000h"}, "^[?1000h^[?1006h", "1000h 1006h"},
      {{"^[?1000h^[?1000;1006h^[?1006;1000h"}, "^[?1000h^[?1000;1006h", "1000h 1006h"},
      {{"^[?1000:1006h^[?1006;1000h"}, "^[?1000:1006h", "1000h 1006h"},
      {{"^[?1000h^[?1000h^[?1000h"}, "^[?1000h", "1000h"},
      {{"^[?1000l^[?1000l"}, "^[?1000l", "1000l"},
      {{"^[?9h^[?1015h^[?1016h^[?2004h^[?9;1015;1016;2004h"},
       "^[?9h^[?1015h^[?1016h^[?2004h",
       "9h 1015h 1016h 2004h"},
      {{"^[?1001h^[?1002h^[?1003h^[?1004h^[?1005h^[?1005;1004;1003;1002;1001h"},
       "^[?1001h^[?1002h^[?1003h^[?1004h^[?1005h",
       "1001h 1002h 1003h 1004h 1005h"},
      // A different flag passes and replaces the entry.
      {{"^[?1000h^[?1000l"}, "^[?1000h^[?1000l", "1000l"},
      {{"^[?1000h^[?1000;1006l^[?1006l"}, "^[?1000h^[?1000;1006l", "1000l 1006l"},
      // Ordinary bytes end the run.
      {{"^[?1000hA^[?1000h"}, "^[?1000hA^[?1000h", "1000h"},
      {{"^[?1000h\r^[?1000h"}, "^[?1000h\r^[?1000h", "1000h"},
      {{"^[?1000h\n^[?1000h"}, "^[?1000h\n^[?1000h", "1000h"},
      // Any other sequence ends it too.
      {{"^[?1000h^[?25l^[?1000h"}, "^[?1000h^[?25l^[?1000h", "1000h"},
      {{"^[?1000h^[m^[?1000h"}, "^[?1000h^[m^[?1000h", "1000h"},
      {{"^[?1000h^[?1000;25h^[?1000h"}, "^[?1000h^[?1000;25h^[?1000h", "1000h"},
      {{"^[?1000h^[?1049h"}, "^[?1000h^[?1049h", ""},
      {{"^[?1049h^[?1049h"}, "^[?1049h^[?1049h", ""},
      {{"^[?2004h^7^[?2004h"}, "^[?2004h^7^[?2004h", "2004h"},
      {{"^[?2004h^(B^[?2004h"}, "^[?2004h^(B^[?2004h", "2004h"},
      {{"^[?2004h^P1$r^\\^[?2004h"}, "^[?2004h^P1$r^\\^[?2004h", "2004h"},
      {{"^[?2004h^]8;;http://a\a^[?2004h"}, "^[?2004h^]8;;http://a\a^[?2004h", "2004h"},
      {{"^[?2004h^]2;x\a^[?2004h"}, "^[?2004h^]2;x\a^[?2004h", "2004h", "x"},
      {{"^[?2004h^[2004h"}, "^[?2004h^[2004h", ""},
      // Not mode changes: '?' not first, no parameters, a mark cleared.
      {{"^[?1000h^[ ?1000h^[?1000h"}, "^[?1000h^[ ?1000h^[?1000h", "1000h"},
      {{"^[?1000h^[??1000h"}, "^[?1000h^[??1000h", ""},
      {{"^[?1000h^[?>1000h"}, "^[?1000h^[?>1000h", ""},
      {{"^[?1000h^[?h^[?1000h"}, "^[?1000h^[?h^[?1000h", "1000h"},
      // An empty parameter is 0 (not watched), except a last one.
      {{"^[?1000h^[?;1000h"}, "^[?1000h^[?;1000h", ""},
      {{"^[?1000h^[?1000;h"}, "^[?1000h", "1000h"},
      // Parameters saturate: 2^32 + 1000 must not wrap around to 1000.
      {{"^[?1000h^[?4294968296h^[?1000h"}, "^[?1000h^[?4294968296h^[?1000h", "1000h"},
      {{"^[?1000h^[?99999999999999999999h"}, "^[?1000h^[?99999999999999999999h", ""},
      // A sequence cut by a control byte or an ESC passes and ends the run.
      {{"^[?1000h^[?1000\nh^[?1000h"}, "^[?1000h^[?1000\nh^[?1000h", "1000h"},
      {{"^[?1000h^[?10^[?1000h"}, "^[?1000h^[?10^[?1000h", "1000h"},
      {{"^[?1000h^[?10\x7f^[?1000h"}, "^[?1000h^[?10\x7f^[?1000h", "1000h"},
      // A dropped title leaves the run intact.
      {{"^]2;x\a^[?2004h^]2;x\a^[?2004h"}, "^]2;x\a^[?2004h", "2004h", "x"},
      // The state spans chunks.
      {{"^[?2004h", "^[?2004h"}, "^[?2004h", "2004h"},
      {{"^[?2004h", "", "^[?2004h"}, "^[?2004h", "2004h"},
  };
  for (const Case& c : cases) check(c);
}

TEST(StreamOptTitles, Cases) {
  const std::string long_title(70, 't');
  const Case cases[] = {
      // The terminator plays no part; output between does not matter.
      {{"^]2;make\a", "out", "^]2;make^\\"}, "^]2;make\aout", "", "make"},
      {{"^]2;make\a^]0;make\a^]0;make\a"}, "^]2;make\a^]0;make\a", "", "make", "make"},
      {{"^]2;a\a^]2;b\a^]2;a\a"}, "^]2;a\a^]2;b\a^]2;a\a", "", "a"},
      // OSC 1 sets only the icon name, OSC 2 only the title, OSC 0 both.
      {{"^]1;a\a^]2;a\a^]0;a\a"}, "^]1;a\a^]2;a\a", "", "a", "a"},
      {{"^]1;a\a^]0;a\a"}, "^]1;a\a^]0;a\a", "", "a", "a"},
      {{"^]0;a\a^]1;a\a^]2;a\a"}, "^]0;a\a", "", "a", "a"},
      {{"^]0;a\a^]1;b\a^]2;a\a^]0;a\a"}, "^]0;a\a^]1;b\a^]0;a\a", "", "a", "a"},
      // The text is everything after the first ';', empty included.
      {{"^]2;\a^]2;\a"}, "^]2;\a", "", ""},
      {{"^]2;a;b\a^]2;a;b\a^]2;a\a"}, "^]2;a;b\a^]2;a\a", "", "a"},
      {{"^]2;caf\xc3\xa9\a^]2;caf\xc3\xa9^\\"}, "^]2;caf\xc3\xa9\a", "", "caf\xc3\xa9"},
      // Other commands are not titles.
      {{"^]02;x\a^]02;x\a"}, "^]02;x\a^]02;x\a", ""},
      {{"^]3;x\a^]3;x\a"}, "^]3;x\a^]3;x\a", ""},
      {{"^]2\a^]2\a"}, "^]2\a^]2\a", ""},
      {{"^]2:x\a^]2:x\a"}, "^]2:x\a^]2:x\a", ""},
      // An OSC cut by an ESC other than ST ends before it, and that ESC
      // begins the next sequence.
      {{"^]2;x^[?1000h^]2;x^[?1000h"}, "^]2;x^[?1000h", "1000h", "x"},
      {{"^]2;x^7^]2;x\a"}, "^]2;x^7", "", "x"},
      // A title restored from the terminal's title stack is one the
      // optimiser never saw, so the next title passes whatever it is.
      {{"^]2;a\a^[22;0t^]2;b\a^[23;0t^]2;b\a"}, "^]2;a\a^[22;0t^]2;b\a^[23;0t^]2;b\a", "", "b"},
      {{"^]0;b\a^[23t^]1;b\a"}, "^]0;b\a^[23t^]1;b\a", "", std::nullopt, "b"},
      // A long title in one chunk is remembered like any other.
      {{"^]2;" + long_title + "\a^]2;" + long_title + "^\\"},
       "^]2;" + long_title + "\a",
       "",
       long_title,
       std::nullopt,
       "",
       false},
      // One cut by the chunking goes out unread, and the terminal's title is
      // then unknown: a repeat of the title before it must still pass.
      {{"^]2;a\a^]2;" + long_title, "\a^]2;a\a"},
       "^]2;a\a^]2;" + long_title + "\a^]2;a\a",
       "",
       "a",
       std::nullopt,
       "",
       false},
      {{"^]1;a\a^]2;a\a^]1;" + long_title, "\a^]0;a\a^]2;a\a"},
       "^]1;a\a^]2;a\a^]1;" + long_title + "\a^]0;a\a",
       "",
       "a",
       "a",
       "",
       false},
  };
  for (const Case& c : cases) check(c);
}

TEST(StreamOptHoldBack, Cases) {
  const std::string body60(60, 'x');  // "^]2;" + 60 bytes: 64
  const Case cases[] = {
      {{""}, "", ""},
      {{"", ""}, "", ""},
      {{"ab^"}, "ab", "", std::nullopt, std::nullopt, "^"},
      {{"ab^", ""}, "ab", "", std::nullopt, std::nullopt, "^"},
      {{"ab^", "7c"}, "ab^7c", ""},
      {{"ls^]2;ti"}, "ls", "", std::nullopt, std::nullopt, "^]2;ti"},
      {{"ls^]2;ti", "tle\a"}, "ls^]2;title\a", "", "title"},
      {{"^]2;x^"}, "", "", std::nullopt, std::nullopt, "^]2;x^"},
      {{"^[?10"}, "", "", std::nullopt, std::nullopt, "^[?10"},
      {{"^[?1000h^[?10", "00h"}, "^[?1000h", "1000h"},
      {{"^(", "B"}, "^(B", ""},
      {{"^( "}, "", "", std::nullopt, std::nullopt, "^( "},
      {{"^P1$r"}, "", "", std::nullopt, std::nullopt, "^P1$r"},
      {{"^_x\a^X\a^^y^\\^P1^[m"}, "^_x\a^X\a^^y^\\^P1^[m", ""},
      // 64 bytes are held back; 65 go out as they are, and the run ends.
      {{"a^]2;" + body60}, "a", "", std::nullopt, std::nullopt, "^]2;" + body60},
      {{"^[?1000h^]7;" + body60 + "x", "\a^[?1000h"},
       "^[?1000h^]7;" + body60 + "x\a^[?1000h",
       "1000h",
       std::nullopt,
       std::nullopt,
       "",
       false},
      // A held tail that grows past the bound with the next chunk goes too,
      // unless the next chunk finishes it.
      {{"^]2;" + body60, "y"}, "^]2;" + body60 + "y", "", std::nullopt, std::nullopt, "", false},
      {{"^P" + body60, "12", "^\\"}, "^P" + body60 + "12^\\", ""},
  };
  for (const Case& c : cases) check(c);
}

// Coloured text is crossed 64 bytes at a time: a sequence that counts,
// at any place among colours and cut-off sequences, is read as it is alone.
TEST(StreamOptAmongColours, EverySequenceIsReadWhereverItLies) {
  const std::string colours = "^[01m^[Kab:^[m^[K x^[01;35m^[K^[12\r^[38;5;208m";
  struct Among {
    std::string input;   // "@" stands for the colours before it
    std::string output;  // the same
    std::string modes;
    std::optional<std::string> title = std::nullopt;
  };
  const Among cases[] = {
      {"@^[?1000h^[?1000h@", "@^[?1000h@", ""},
      {"^[?1000h@^[?1000h", "^[?1000h@^[?1000h", "1000h"},
      {"@^[?1000h^[?1000h", "@^[?1000h", "1000h"},
      {"^]2;a\a@^]2;a\a@", "^]2;a\a@@", "", "a"},
      // CSI 23 t restores a title the optimiser never saw.
      {"^]2;a\a@^[23t@^]2;a\a", "^]2;a\a@^[23t@^]2;a\a", "", "a"},
      {"^]2;a\a@^[23;0t@^]2;a\a", "^]2;a\a@^[23;0t@^]2;a\a", "", "a"},
      {"^]2;a\a@^[22t@^]2;a\a", "^]2;a\a@^[22t@", "", "a"},
      // ESC ESC, ESC ( and an ESC inside a string are no CSI.
      {"@^^[?1000h^[?1000h", "@^^[?1000h^[?1000h", "1000h"},
      {"@^(^[?1000h^[?1000h", "@^(^[?1000h^[?1000h", "1000h"},
      {"@^]8;;u^[?1000h\a^[?1000h^[?1000h", "@^]8;;u^[?1000h\a^[?1000h", "1000h"},
  };
  for (const Among& c : cases) {
    for (std::size_t before = 0; before <= colours.size(); ++before) {
      std::string prefix = colours.substr(0, before);
      // Never a sequence cut short by the case's own.
      if (const std::size_t last = prefix.rfind('^');
          last != std::string::npos && prefix.find_first_of("mK\r", last) == std::string::npos) {
        continue;
      }
      auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
          text.replace(at, 1, prefix + colours);
        }
        return text;
      };
      Case full{{expand(c.input)}, expand(c.output), c.modes, c.title};
      check(full);
    }
  }
}

// A chunk handed over is rewritten where it lies: what follows a dropped
// sequence moves back over it, and no second buffer is made.
TEST(StreamOptInPlace, AnOwnedChunkComesBackInItsOwnBuffer) {
  StreamOpt state;
  const std::string tail(100, 'x');
  std::string chunk = esc("^[?1000h$ ^[?1000h^[?1000hls\r\n^[?2004h^[?2004h") + tail;
  const char* buffer = chunk.data();
  const std::string out = optimize(state, std::move(chunk));
  EXPECT_EQ(out, esc("^[?1000h$ ^[?1000hls\r\n^[?2004h") + tail);
  EXPECT_EQ(out.data(), buffer);
}

TEST(StreamOptHoldBack, EachChunkReturnsWhatPrecedesTheUnfinishedTail) {
  StreamOpt state;
  EXPECT_EQ(optimize(state, esc("$ ^]2;ti")), "$ ");
  EXPECT_EQ(state.pending, esc("^]2;ti"));
  EXPECT_EQ(optimize(state, ""), "");
  EXPECT_EQ(optimize(state, "tle\a$ "), esc("^]2;title\a$ "));
  EXPECT_TRUE(state.pending.empty());
  EXPECT_EQ(optimize(state, esc("^]2;ti")), "");
  EXPECT_EQ(optimize(state, "tle\a"), "");  // the same title again
}

TEST(StreamOptHoldBack, TheEndOfTheStreamTakesTheTailOutUnchanged) {
  StreamOpt state;
  EXPECT_EQ(optimize(state, esc("^[?2004h^[?20")), esc("^[?2004h"));
  EXPECT_EQ(take_pending(state), esc("^[?20"));
  EXPECT_TRUE(state.pending.empty());
  EXPECT_EQ(take_pending(state), "");
  EXPECT_EQ(optimize(state, "04h"), "04h");
}

}  // namespace
}  // namespace stream_opt
