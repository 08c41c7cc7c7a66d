// A full-screen program's redraws: colours, character set designations
// (ESC ( B), cursor placements and line feeds, crossed many bytes at a time
// once the rows are marked. Chunks of one byte are never crossed that way,
// so reading the output a byte at a time is the plain reading that the
// whole chunk must agree with.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/tui/tui_scan.hpp"
#include "scan_support.hpp"
#include "shared/byte_block/wide.hpp"

namespace tui::test {
namespace redraw_test {
namespace {

constexpr std::uint16_t rows = 24;

// Where the random output starts from: nothing, a screen of shell lines, a
// full-screen program that hid the cursor and painted the first ten rows.
std::vector<std::string> starts() {
  std::string lines;
  for (int line = 0; line < 30; ++line) lines += "line\r\n";
  std::string painted = "^[[?1049h^[[?25l";
  for (int row = 1; row <= 10; ++row) painted += "^[[" + std::to_string(row) + ";1Hrow";
  return {"", lines, painted};
}

// What a process monitor writes, and what it seldom writes among it.
std::string redraw(std::mt19937& random, std::size_t pieces) {
  static const char* const common[] = {
      "^[[39m",   "^[[0;1m", "^[[m",        "^[[30;42m", "^[[38;5;208m", "^(B",    "^(B",
      "^(0",      "^)0",     "^[[5;3H",     "^[[H",      "^[[;7H",       "^[[12d", "^[[20;1H",
      "^[[3;19H", "x",       "  PID USER ", "||||||||",  "100.0%",       "\r",     "\n",
      "\r\n",     "^[[K",    "^[[27X",      "^[[7G",
  };
  static const char* const rare[] = {
      "^[[1;2;3;4;5d",  // the fourth parameter is the last one kept
      "^[[99999999999;1H",
      "^[[30;1H",
      "^[[0H",
      "^[[?3H",
      "^[[2:1H",
      "^[[7;1f",
      "^[[7;1;3H",
      "^#8",
      "^( ",
      "^%G",
      "^(",
      "^(^(",
      "^( \n",
      "^=",
      "^>",
      "^M",
      "^7",
      "^[[2A",
      "^[[2J",
      "^[[H^[[2J",
      "^[[?25l",
      "^[[?25h",
      "^[[2;20r",
      "^[[?1049h",
      "^[[?1049l",
      "^[[12\r",
      "^[[3\x7f",
      "^[[1;31\n",
      "^[[5\a",
      "^]0;t\a",
      "\xc3\xa9",
      "\t",
      "^[[?1;2m",
      "^[[>4;1m",
  };
  std::string out;
  for (std::size_t k = 0; k < pieces; ++k) {
    if (random() % 8 == 0) {
      out += rare[random() % std::size(rare)];
    } else {
      out += common[random() % std::size(common)];
    }
  }
  return esc(out);
}

void expect_random_redraws_read_alike() {
  std::mt19937 random(47);
  for (const std::string& start_text : starts()) {
    TuiScan start(rows);
    start.scan(esc(start_text), at_ms(0), rows);
    for (int round = 0; round < 150; ++round) {
      const std::string input = redraw(random, 40 + random() % 160);
      const std::string label = "round " + std::to_string(round) + " from " + summary(start);
      expect_whole_as_bytes(start, input, at_ms(0), rows, label);
      if (testing::Test::HasFatalFailure()) return;
      if (round < 3) expect_cut_independent(start, input, at_ms(0), rows, label);
    }
  }
}

TEST(TuiScanRedraws, RandomRedrawsReadTheSameWholeAndByteByByte) {
  expect_random_redraws_read_alike();
}

// A clear goes with the placements right before it, wherever in a stretch
// of colours they lie: `|` marks where the clear's run begins.
void expect_clears_take_their_placements() {
  const std::string colours = "^[[39m^[(B^[[0;1mab^[[m^[(Bcd";
  const std::string runs[] = {
      "|^[[H^[[2J",      "|^[[5;1H^[[J^[[2J", "^[[5;1Hx|^[[H^[[3J", "|^[[H^[[1;1f^[[2J",
      "^[[3d|^[[H^[[2J",  // VPA does not join a run
      "^[[H^(B|^[[2J",
  };
  std::string lines;
  for (int line = 0; line < 30; ++line) lines += "line\r\n";
  for (const std::string& run : runs) {
    for (std::size_t pad = 0; pad <= 70; ++pad) {
      const std::string before = esc(colours + colours + colours).substr(0, pad) + esc(colours);
      const std::size_t bar = run.find('|');
      const std::string head = esc(run.substr(0, bar));
      const std::string input = before + head + esc(run.substr(bar + 1) + colours + colours);
      TuiScan s(rows);
      s.scan(lines, at_ms(0), rows);
      s.scan(input, at_ms(0), rows);
      EXPECT_EQ(s.pending_clear, before.size() + head.size()) << run << " after " << pad;
    }
  }
}

TEST(TuiScanRedraws, AClearTakesThePlacementsBeforeItAmongColours) {
  expect_clears_take_their_placements();
}

// What was seen last decides whether the output rests at a line start: the
// byte after ESC and an intermediate is text, a placement is no text.
void expect_designations_leave_the_next_byte_seen() {
  struct Ending {
    std::string tail;
    bool line_end;
  };
  const Ending cases[] = {
      {"^(B", false}, {"^(\n", true}, {"^[[5;3H", true},  {"^[[5;3Hx", false},
      {"^( ", false}, {"^(^(", true}, {"^#8^[[m", false}, {"^[[12d^[[m", true},
  };
  const std::string colours = "^[[39m^[[0;1m^[[m^[[38;5;208m";
  std::string lines;
  for (int line = 0; line < 30; ++line) lines += "line\r\n";
  for (const Ending& c : cases) {
    for (std::size_t pad = 0; pad <= 70; ++pad) {
      const std::string padding = esc(colours + colours + colours).substr(0, pad);
      TuiScan s(rows);
      s.scan(lines, at_ms(0), rows);
      s.last_line_end.reset();
      s.scan("text\n" + padding + esc(c.tail + colours + colours + colours), at_ms(0), rows);
      EXPECT_EQ(s.last_line_end.has_value(), c.line_end) << c.tail << " after " << pad;
    }
  }
}

TEST(TuiScanRedraws, TheByteAfterADesignationIsWhatWasSeenLast) {
  expect_designations_leave_the_next_byte_seen();
}

// A placement crossed among colours moves to the row its first parameter
// names, read as a byte at a time reads it: long, padded, split by ':' or
// holding other bytes, and past the last row.
TEST(TuiScanRedraws, APlacementAmongColoursGoesToTheRowItNames) {
  struct Case {
    std::string placement;
    std::uint16_t row;
  };
  const Case cases[] = {
      {"^[[5;3H", 5},
      {"^[[;7H", 1},
      {"^[[H", 1},
      {"^[[0;1f", 1},
      {"^[[17d", 17},
      {"^[[3;17d", 17},
      {"^[[1>2;3H", 12},
      {"^[[1:2H", 12},
      {"^[[000000000012;1H", 12},
      {"^[[123456789H", 24},
      {"^[[99999999999;1H", 24},
      {"^[[4294967296;1H", 24},
      {"^[[0000000001>9H", 19},
      {"^[[12345678>;1H", 24},
  };
  const std::string colours = "^[[39m^[(B^[[0;1mab^[[m^[(Bcd";
  std::string lines;
  for (int line = 0; line < 30; ++line) lines += "line\r\n";
  TuiScan start(rows);
  start.scan(lines, at_ms(0), rows);
  for (const Case& c : cases) {
    for (std::size_t pad = 0; pad <= 70; pad += 5) {
      const std::string input = esc(colours + colours + colours).substr(0, pad) +
                                esc(c.placement + "x" + colours + colours + colours);
      TuiScan s = start;
      s.scan(input, at_ms(0), rows);
      EXPECT_EQ(s.row, c.row) << c.placement << " after " << pad;
      expect_whole_as_bytes(start, input, at_ms(0), rows, c.placement);
    }
  }
}

#if defined(__SSE2__)
// Where the processor reads spans 32 bytes at a time, the narrow reading is
// held to the same cases.
TEST(TuiScanRedraws, TheNarrowReadingOfSpansReadsAlike) {
  const byte_block::NarrowReading narrow;
  expect_random_redraws_read_alike();
  expect_clears_take_their_placements();
  expect_designations_leave_the_next_byte_seen();
}
#endif

}  // namespace
}  // namespace redraw_test
}  // namespace tui::test
