// The mode rules, row estimates and mode flags, each case checked whole and
// cut at every byte offset.
#include "host/tui/tui_scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scan_support.hpp"

namespace tui::test {
namespace tui_scan_test {
namespace {

constexpr std::uint16_t rows = 24;

struct Expected {
  std::string_view reason;
  std::uint64_t offset = 0;
  TuiMode mode = TuiMode::canonical;
  bool from_alt = false;
  bool after_alt = false;
};

struct Case {
  std::vector<Step> prior;  // fed first, not checked
  std::string input;        // fed at time 0, checked whole and cut
  std::string state;        // `summary` after the input
  std::optional<Expected> change = std::nullopt;
};

void check(const Case& c) {
  const std::string label = c.input;
  TuiScan before(rows);
  feed(before, c.prior, rows);
  TuiScan s = before;
  const std::optional<TuiChange> change = s.scan(esc(c.input), at_ms(0), rows);
  EXPECT_EQ(summary(s), c.state) << label;
  if (c.change) {
    const Expected& e = *c.change;
    EXPECT_EQ(change, (TuiChange{e.reason, e.offset, e.mode, e.from_alt, e.after_alt})) << label;
  } else {
    EXPECT_FALSE(change) << label << ": " << change->reason;
  }
  expect_cut_independent(before, esc(c.input), at_ms(0), rows, label);
}

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) check(c);
}

constexpr TuiMode canonical = TuiMode::canonical;
constexpr TuiMode inline_ = TuiMode::inline_;
constexpr TuiMode fullscreen = TuiMode::fullscreen;

TEST(TuiScanModes, ShellOutputStaysCanonical) {
  check_all({
      {{}, "$ ls\r\nfile\r\n$ ", "canonical row=3 drawn=1,2,3"},
      {{}, "^[[1;32muser^[[0m:~$ ", "canonical drawn=1"},
      {{}, "\r\n\r\n", "canonical row=3"},
      // Line feeds stop at the last row.
      {{}, std::string(30, '\n') + "x", "canonical row=24 drawn=24"},
      // An ordinary SGR, a restore-cursor and a keyboard-flags pop are not
      // signs of a program taking the terminal.
      {{}, "^[[4;31m^[[u^[[<u^[[?1004h", "canonical focus enables=1"},
  });
}

TEST(TuiScanModes, AlternateScreenIsFullscreen) {
  check_all({
      {{}, "^[[?1049h", "fullscreen alt_on from_alt", Expected{"alt-enter", 0, fullscreen, true}},
      // Leaving "canonical" forgets what the shell drew.
      {{}, "ab^[[?1047h", "fullscreen alt_on from_alt", Expected{"alt-enter", 2, fullscreen, true}},
      {{}, "^[[?1;1048h", "fullscreen alt_on from_alt", Expected{"alt-enter", 0, fullscreen, true}},
      // Leaving it keeps the mode until the program has been quiet.
      {{},
       "^[[?1049h^[[?1049l",
       "fullscreen alt_left from_alt",
       Expected{"alt-enter", 0, fullscreen, true}},
      {{},
       "^[[?1049h^[[47l",
       "fullscreen alt_left from_alt",
       Expected{"alt-enter", 0, fullscreen, true}},
      // Mode 47 under the private mark is not an alternate screen here.
      {{}, "^[[?47h", "canonical"},
      {{{"^[[?1049h"}}, "^[[?47l", "fullscreen alt_on from_alt"},
      // Keypad modes right before the next sequence do not swallow its ESC,
      // neither at entry nor at exit.
      {{},
       "^[[?1h^[=^[[?1049h",
       "fullscreen alt_on from_alt",
       Expected{"alt-enter", 7, fullscreen, true}},
      {{{"^[[?1049h"}}, "^[[?1l^[>^[[?1049l", "fullscreen alt_left from_alt"},
      {{}, "^[^[[?1049h", "fullscreen alt_on from_alt", Expected{"alt-enter", 1, fullscreen, true}},
      // From an inline program the entry still raises, and marks the mode
      // as begun by the alternate screen.
      {{{"^[[?1000h"}},
       "^[[?1049h",
       "fullscreen alt_on from_alt",
       Expected{"alt-enter", 0, fullscreen, true}},
  });
}

TEST(TuiScanModes, InPlaceDrawingIsInline) {
  check_all({
      {{}, "^[[?1000h", "inline", Expected{"mouse-focus", 0, inline_}},
      {{}, "x^[[?1002;1006h", "inline", Expected{"mouse-focus", 1, inline_}},
      {{}, "^[[?2026h", "inline sync=1", Expected{"sync-output", 0, inline_}},
      {{}, "^[[?2026h^[[?2026l", "inline", Expected{"sync-output", 0, inline_}},
      {{}, "^[[?2026h^[[?2026h", "inline sync=2", Expected{"sync-output", 0, inline_}},
      {{}, "^[[?2026l", "canonical"},
      {{}, "^[[>4;2m", "inline", Expected{"kitty-keyboard", 0, inline_}},
      {{}, "^[[?4;1m", "inline", Expected{"kitty-keyboard", 0, inline_}},
      {{}, "^[[>4m", "canonical"},
      {{}, "^[[>1u", "inline", Expected{"kitty-keyboard", 0, inline_}},
      {{}, "^[[=1;1u", "inline", Expected{"kitty-keyboard", 0, inline_}},
      {{}, "^[[?u", "inline", Expected{"kitty-keyboard", 0, inline_}},
      {{}, "^[>1u", "inline", Expected{"kitty-keyboard", 0, inline_}},
      // A raise never lowers: an inline sign in full-screen mode is nothing.
      {{{"^[[?1049h"}}, "^[[?1000h", "fullscreen alt_on from_alt signs"},
      // Signs count only while the alternate screen is on, and its entry
      // starts them afresh.
      {{{"^[[?1049h"}}, "^[[?2026h^[[?1049h", "fullscreen sync=1 alt_on from_alt"},
      {{{"^[[?1049h^[[?1049l"}}, "^[[>1u", "fullscreen alt_left from_alt"},
  });
}

TEST(TuiScanModes, DrawingIntoAScrollRegionIsFullscreen) {
  check_all({
      // The raise happens at the first printable byte of the second row; it
      // forgets the shell's rows and the region.
      {{}, "^[[5;20ra\nb", "fullscreen row=2", Expected{"stbm-draw", 9, fullscreen}},
      // The byte after the one that raised draws on the forgotten row anew.
      {{}, "^[[5;20ra\nbc", "fullscreen row=2 drawn=2", Expected{"stbm-draw", 9, fullscreen}},
      {{}, "a\nb^[[3r", "fullscreen row=2", Expected{"stbm-draw", 3, fullscreen}},
      {{}, "^[[r", "canonical"},
      {{}, "^[[ra\nb", "canonical row=2 drawn=1,2"},
      {{}, "^[[0;0ra\nb", "canonical row=2 drawn=1,2"},
      {{}, "^[[5;20ra\ra", "canonical region drawn=1"},
      // Controls alone draw nothing.
      {{}, "^[[5;20ra\n\t\b\r\n", "canonical row=3 region drawn=1"},
      // Inside an inline program the region is kept and leads further up.
      {{{"^[[?1000h"}},
       "^[[1;10r^[[2;1Hx^[[3;1Hy",
       "fullscreen row=3 abs region drawn=2,3",
       Expected{"stbm-draw", 20, fullscreen}},
  });
}

TEST(TuiScanModes, ModeFlags) {
  check_all({
      {{}, "^[[?2004h", "canonical paste"},
      {{}, "^[[?2004h^[[?2004l", "canonical"},
      {{}, "^[[?2031h", "canonical theme"},
      {{}, "^[[?2004;1004h", "canonical paste focus enables=1"},
      {{}, "^[[?1004h^[[?1004h", "canonical focus enables=1"},
      {{}, "^[[?1004h^[[?1004l^[[?1004h", "canonical focus enables=2"},
      // Only a plain private mode change reports them.
      {{}, "^[[?>2004h", "canonical"},
      {{}, "^[>?2004h", "canonical"},
      {{}, "^[[?25l", "canonical hidden"},
      {{}, "^[[?25l^[[?25h", "canonical"},
      // Only the last parameter shows or hides the cursor.
      {{}, "^[[?25;1l", "canonical"},
      {{{"^[[?25l"}}, "^[[?1000;25h", "inline hidden", Expected{"mouse-focus", 0, inline_}},
      // Only the first four parameters are read.
      {{}, "^[[?1;2;3;4;1049h", "canonical"},
  });
}

TEST(TuiScanModes, RowEstimate) {
  check_all({
      {{}, "^[[5;3H", "canonical row=5 abs"},
      {{}, "^[[5;3f", "canonical row=5 abs"},
      {{}, "^[[99H", "canonical row=24 abs"},
      {{}, "^[[H", "canonical abs"},
      {{}, "^[[99999999999H", "canonical row=24 abs"},
      {{}, "^[[10d", "canonical row=10 abs"},
      {{}, "^[[1;10d\n", "canonical row=11"},
      {{}, "^[[10;1H^[[3A", "canonical row=7"},
      {{}, "^[[2;1H^[[5A", "canonical"},
      {{}, "\n\n^[[A", "canonical row=2"},
      {{}, "\n\n^[[0A", "canonical row=2"},
      // Rows first drawn under a hidden cursor at a known row.
      {{}, "^[[?25l^[[3;1Hx^[[3;5Hy^[[1;1Hz", "canonical abs hidden drawn=1,3 hidden_rows=3,1"},
      {{}, "^[[?25l\n\nx", "canonical row=3 hidden drawn=3"},
      // A control byte cuts a control sequence short and is read as usual.
      {{}, "^[[?10\n49h", "canonical row=2 drawn=2"},
      {{}, "^\nx^[(B", "canonical row=2 drawn=2"},
  });
}

TEST(TuiScanModes, FullScreenClears) {
  check_all({
      {{}, "ab^[[2J", "canonical drawn=1 clear@2"},
      {{}, "^[[3J", "canonical clear@0"},
      // A clear's run (cursor moves and clears one right behind the other)
      // goes with it: a replay from the last part would neither home the
      // cursor nor erase the screen.
      {{}, "ab^[[H^[[2J^[[3Jc", "canonical abs drawn=1 clear@2"},
      {{}, "^[[2J^[[H^[[3J", "canonical abs clear@0"},
      {{}, "^[[5;1H^[[J^[[2J", "canonical row=5 abs clear@0"},
      {{}, "^[[Hx^[[2J", "canonical abs drawn=1 clear@4"},
      {{}, "^[[H^[[0m^[[2J", "canonical abs clear@7"},
      {{}, "^[[J^[[1J", "canonical"},
      {{{"^[[?1000h"}}, "^[[2J", "inline"},
      {{{"^[[?1000h"}}, "^[[2J^[[3J", "inline clear@0"},
      {{{"^[[?1049h"}}, "^[[2J^[[3J", "fullscreen alt_on from_alt"},
  });
  // A clear begun in the previous chunk has no place in this one.
  TuiScan s(rows);
  s.scan(esc("^[["), at_ms(0), rows);
  s.scan("2J", at_ms(0), rows);
  EXPECT_EQ(s.pending_clear, std::nullopt);
  // Every scan starts without one.
  s.scan(esc("^[[2J"), at_ms(0), rows);
  s.scan("x", at_ms(0), rows);
  EXPECT_EQ(s.pending_clear, std::nullopt);
}

TEST(TuiScanModes, UnfinishedSequencesWaitForTheNextChunk) {
  TuiScan s(rows);
  EXPECT_FALSE(s.scan(esc("ab^[[?10"), at_ms(0), rows));
  EXPECT_EQ(s.carry, esc("^[[?10"));
  EXPECT_EQ(s.scan(esc("49hcd"), at_ms(0), rows),
            (TuiChange{"alt-enter", 0, fullscreen, true, false}));
  EXPECT_EQ(summary(s), "fullscreen alt_on from_alt drawn=1");

  TuiScan t(rows);
  t.scan(esc("^"), at_ms(0), rows);
  t.scan(esc("]0;tit"), at_ms(0), rows);
  t.scan(esc("le^"), at_ms(0), rows);
  EXPECT_EQ(t.carry, esc("^]0;title^"));
  t.scan("\\x", at_ms(0), rows);
  EXPECT_EQ(summary(t), "canonical drawn=1");
}

// Sequences longer than the limit are skipped without effect, whole or cut.
TEST(TuiScanModes, OverlongSequencesAreIgnored) {
  const std::string long_osc = "^]133;A" + std::string(sequence_limit, 'x') + "\a";
  const std::string long_csi = "^[[?" + std::string(sequence_limit, '1') + "049h";
  const std::string long_st = "^]2;" + std::string(sequence_limit, 'x') + "^^\\";
  check_all({
      {{},
       long_osc + "^[[?1049h",
       "fullscreen alt_on from_alt",
       Expected{"alt-enter", sequence_limit + 8, fullscreen, true}},
      {{}, long_csi + "y", "canonical drawn=1"},
      {{}, long_st + "y", "canonical drawn=1"},
      {{}, "^[[?" + std::string(sequence_limit, '1') + "\ny", "canonical row=2 drawn=2"},
  });
  // The carried text never exceeds the limit.
  TuiScan s(rows);
  for (int i = 0; i < 3; ++i) s.scan(std::string(sequence_limit / 2, 'x'), at_ms(0), rows);
  s.scan(esc("^]2;") + std::string(sequence_limit * 2, 'x'), at_ms(0), rows);
  EXPECT_TRUE(s.carry.empty());
  EXPECT_EQ(s.dropping, Dropping::string);
  s.scan(esc("x^\a^[[?1049h"), at_ms(0), rows);
  EXPECT_EQ(summary(s), "fullscreen alt_on from_alt");
}

// Long text and long parameter lists are read sixteen bytes at a time, one
// byte per chunk never is: wherever a sequence lies in the text, and however
// long its parameters, both reads end in the same state.
TEST(TuiScanModes, SequencesReadTheSameAnywhereInLongText) {
  const std::vector<std::string> sequences = {
      "^[[?1049h",
      "^[[?25l",
      "^[[5;3H",
      "^[[12d",
      "^[[2A",
      "^[[2;20r",
      "^[[01;35m",
      "^[[>4;1m",
      "^[[?1;2;3;4;5;6;7;8;9;1000h",  // the mark in the first sixteen bytes
      "^[[1;2;3;4;5;6;7;8;9;?1049h",  // the mark after them
      "^[[1;2;3;4;5;6;7;8;9;10;11;12;13H",
      "^[[?10\n49h",  // cut short by a line feed
      "^]133;A\a^]133;C\a",
      "^]2;a title^\\",
  };
  const std::string text =
      "some text\n\r\tmore text on\nanother line, long enough to need blocks\n";
  for (const std::string& sequence : sequences) {
    for (std::size_t before = 0; before <= 48; ++before) {
      const std::string input =
          esc(text.substr(0, before) + sequence + "tail\n" + text + sequence + text);
      const std::string label = sequence + " after " + std::to_string(before) + " bytes";
      TuiScan whole(rows);
      whole.scan(input, at_ms(0), rows);
      TuiScan bytes(rows);
      for (char c : input) bytes.scan(std::string_view(&c, 1), at_ms(0), rows);
      ASSERT_EQ(comparable(whole), comparable(bytes))
          << label << ": " << summary(whole) << " vs " << summary(bytes);
    }
  }
}

// Coloured output is crossed 64 bytes at a time once the row is marked; one
// byte per chunk never is. Wherever a sequence of another kind lies among
// colours, on a fresh screen or a full one, both reads end in the same state
// with the same change.
TEST(TuiScanModes, SequencesReadTheSameAnywhereAmongColours) {
  const std::vector<std::string> sequences = {
      "^[[?1049h", "^[[?1049l^[[?25h", "^[[?25l",   "^[[5;3H^[[2J", "^[[12d", "^[[2A",
      "^[[2;20r",  "^[[>4;1m",         "^[[?2026h", "^[[?1004h",    "^[[=1u", "^[[?1;2m",
      "^[[12\r",  // cut short by a CR
      "^[[3\x7f",  "^[[1;31\n",        "^]133;A\a", "^]2;title^\\", "^(B",    "^=",
      "^^[[m",     "\xc3\xa9",         "\a",        "x\r\n\r\n",
  };
  const std::string colours = "^[[01m^[[Kfile.c:2:11:^[[m^[[K ^[[01;35m^[[Kwarning: ^[[m^[[K\r\n";
  std::string full_screen;
  for (int line = 0; line < 30; ++line) full_screen += "line\r\n";
  for (const std::string& before : {std::string(), full_screen}) {
    TuiScan start(rows);
    start.scan(before, at_ms(0), rows);
    for (const std::string& sequence : sequences) {
      for (std::size_t pad = 0; pad <= 70; ++pad) {
        const std::string once = esc(colours + colours);
        const std::string input = once.substr(0, pad) + esc(sequence) + once + esc(sequence) + once;
        const std::string label = sequence + " after " + std::to_string(pad) + " bytes";
        expect_whole_as_bytes(start, input, at_ms(0), rows, label);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// What was seen last decides whether the output rests at a line start: text
// inside a sequence does not count, a byte that cuts one off does.
TEST(TuiScanModes, TheLastTextAmongColoursIsWhatWasSeenLast) {
  const std::vector<std::string> colours = {"^[[01m", "^[[K", "^[[m", "^[[01;35m", "^[[38;5;208m"};
  struct Ending {
    std::string tail;  // after a line feed and some colours
    bool line_end;     // the chunk counts as ending a line
  };
  const Ending cases[] = {
      {"", true},
      {"x", false},
      {"\x01", true},
      {"\r", false},
      {"^[[12\a", true},
      {"^[[12\r", false},
      {"^[[1;31\xc3\xa9", false},
      {"^[[1;31\x7f", true},
  };
  std::string full_screen;
  for (int line = 0; line < 30; ++line) full_screen += "line\r\n";
  std::string after;  // colours enough to reach past a span
  for (std::size_t k = 0; k < 16; ++k) after += colours[k % colours.size()];
  for (const Ending& c : cases) {
    std::string padding;
    for (std::size_t k = 0; k <= 3 * colours.size(); ++k) {
      TuiScan s(rows);
      s.scan(full_screen, at_ms(0), rows);
      s.last_line_end.reset();
      s.scan(esc("text\n" + padding + c.tail + after), at_ms(0), rows);
      EXPECT_EQ(s.last_line_end.has_value(), c.line_end) << c.tail << " after " << k;
      padding += colours[k % colours.size()];
    }
  }
}

}  // namespace
}  // namespace tui_scan_test
}  // namespace tui::test
