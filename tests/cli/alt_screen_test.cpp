// The guard's reading of the alternate screen: the mode journal's answer
// for the same output, whatever else the output holds and wherever it is
// cut into writes.
#include "cli/alt_screen.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "shared/journal_modes/journal_modes.hpp"

namespace cli::attach {
namespace {

// Starts from a fresh screen and makes one record call per element, so the way a case splits its
// text into strings is the way the output is cut into writes. The answer is read once, after the
// last write.
bool on_after(const std::vector<std::string_view>& writes) {
  AltScreen screen;
  for (const std::string_view write : writes) screen.record(write);
  return screen.on();
}

TEST(AltScreen, FollowsTheSequencesThatSwitchScreens) {
  struct Case {
    const char* name;
    std::vector<std::string_view> writes;
    bool on;
  };
  // Modes 47, 1047 and 1049 act on one state, so one can undo another. 65583 is 65536 + 47 and
  // would pass for mode 47 if the number were cut to 16 bits. The reset is written as two adjacent
  // literals because c is a hex digit and would be swallowed by the \x1b escape. In the last row
  // the escape character has index 15, so its sequence lies across offset 16.
  const Case cases[] = {
      {"plain text", {"plain text\r\n"}, false},
      {"entered", {"\x1b[?1049hdrawn"}, true},
      {"entered and left", {"\x1b[?1049hdrawn\x1b[?1049l"}, false},
      {"by 47 among other modes", {"\x1b[?1;47hdrawn"}, true},
      {"by 1047, left by 47", {"\x1b[?1047h", "\x1b[?47l"}, false},
      {"the last of one sequence counts", {"\x1b[?1049;47l\x1b[?47;1049h"}, true},
      {"a leading zero", {"\x1b[?01049h"}, true},
      {"six digits are no mode", {"\x1b[?001049h"}, false},
      {"beyond 16 bits is no mode", {"\x1b[?65583h"}, false},
      {"an empty parameter is skipped", {"\x1b[?;1049h"}, true},
      {"another separator ends it", {"\x1b[?1049:1h"}, false},
      {"full reset",
       {"\x1b[?1049hdrawn\x1b"
        "c"},
       false},
      {"soft reset", {"\x1b[?1049hdrawn\x1b[!p"}, false},
      {"no soft reset without its p", {"\x1b[?1049h\x1b[!q"}, true},
      {"a cut sequence is not read", {"\x1b[?1049hdrawn\x1b", "[?1049", "l"}, true},
      {"a cut reset is not read", {"\x1b[?1049h\x1b", "c"}, true},
      {"colours and a non-private mode", {"\x1b[?1049h\x1b[1;31m\x1b[4l\x1b(B\x1b[1049l"}, true},
      {"at the edge of a block",
       {std::string_view("0123456789abcde\x1b[?1049h0123456789abcdef\x1b[?25l", 46)},
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(on_after(c.writes), c.on) << c.name;
}

// Random output made of the sequences that matter, their near misses and
// ordinary output, written in random pieces: after each piece, the same
// answer as the journal fed the same pieces.
TEST(AltScreen, AgreesWithTheModeJournal) {
  // Whole sequences stand next to loose pieces such as "\x1b[?" and "h", so that neighbours in the
  // random text can join into a sequence or spoil one.
  const std::string_view tokens[] = {
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b[?47h",
      "\x1b[?1047l",
      "\x1b[?1;47h",
      "\x1b[?47;1l",
      "\x1b[?25l",
      "\x1b"
      "c",
      "\x1b[!p",
      "\x1b[!",
      "\x1b[?01049h",
      "\x1b[?65583h",
      "\x1b[?1049",
      "\x1b",
      "\x1b[",
      "\x1b[?",
      "h",
      "l",
      "c",
      "p",
      "!",
      "?",
      "[",
      "plain text ",
      "\x1b[1;31m",
      "\x1b(B",
      "\x1b[4h",
      "\x0e",
      "\x0f",
      "\x1b[<1u",
      "\x1b[?1049:1h",
      "\x1b[?;47h",
      "\x1b[?1049;h",
      "\xC3\xA9",
      "\x1b[?1000h",
      "\r\n",
  };
  // The fixed seed gives the same texts and cuts on each run, so a failing round can be repeated.
  std::mt19937 random(20261216);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // From 0 to 59 tokens; with 0 the text is empty and the loop below does not run.
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) text += tokens[random() % std::size(tokens)];
    // Both readers are new in each round, so no state is carried over from the text before.
    AltScreen screen;
    journal_modes::JournalModes journal;
    std::size_t at = 0;
    while (at < text.size()) {
      // Between 1 and 40 bytes, so cuts also fall inside sequences. At the end of the text substr
      // returns fewer bytes than asked for, which is why the position moves on by the size of the
      // write and not by the piece.
      const std::size_t piece = 1 + random() % 40;
      const std::string_view write = std::string_view(text).substr(at, piece);
      screen.record(write);
      journal.record(write);
      at += write.size();
      // Compared after each write and not just at the end, since a later switch could hide a
      // difference. The message gives the round and the offset where the two first part.
      ASSERT_EQ(screen.on(), journal.alt_screen_on()) << round << " at " << at;
    }
  }
}

}  // namespace
}  // namespace cli::attach
