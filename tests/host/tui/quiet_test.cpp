// The rules that end a mode when a program goes quiet, and the time helpers
// the activity logic reads. Times are given; nothing waits.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "host/tui/tui_scan.hpp"
#include "scan_support.hpp"

namespace tui::test {
namespace quiet_test {
namespace {

constexpr std::uint16_t rows = 24;

TuiChange ending(std::string_view why, bool after_alt = false) {
  return TuiChange{why, 0, TuiMode::canonical, false, after_alt};
}

TEST(TuiScanQuiet, LeavingTheAlternateScreenEndsTheModeAfter300ms) {
  TuiScan s(rows);
  feed(s, {{"^[[?1049h", 0}, {"^[[?1049l", 10}}, rows);
  EXPECT_FALSE(s.scan("x", at_ms(309), rows));  // 299 ms: still the program's output
  EXPECT_EQ(summary(s), "fullscreen alt_left from_alt drawn=1");
  EXPECT_EQ(s.scan(esc("$ ^[[?2004h"), at_ms(609), rows), ending("alt-exit", true));
  // The chunk was not read: no paste mode, no row, no new output time.
  EXPECT_EQ(summary(s), "canonical");
  EXPECT_EQ(s.last_output, at_ms(309));
}

TEST(TuiScanQuiet, AHiddenCursorOrAnOpenAlternateScreenKeepsTheMode) {
  for (const char* prior : {"^[[?1049h^[[?25l^[[?1049l", "^[[?1049h"}) {
    TuiScan s(rows);
    feed(s, {{prior, 0}}, rows);
    EXPECT_FALSE(s.scan("x", at_ms(5000), rows)) << prior;
    EXPECT_EQ(s.mode, TuiMode::fullscreen) << prior;
  }
}

TEST(TuiScanQuiet, ASkippedChunkDropsTheUnfinishedSequenceBeforeIt) {
  TuiScan s(rows);
  feed(s, {{"^[[?1049h^[[?1049l^]0;cut", 0}}, rows);
  EXPECT_FALSE(s.carry.empty());
  ASSERT_TRUE(s.scan(esc("title\a$ "), at_ms(400), rows));
  EXPECT_TRUE(s.carry.empty());
  // Read on its own, the next chunk is shell output, not the rest of a title.
  s.scan("ls\r\n", at_ms(400), rows);
  EXPECT_EQ(summary(s), "canonical row=2 drawn=1");

  // Nor is a clear found in the chunk before it taken for a place in it.
  TuiScan t(rows);
  feed(t, {{"^[[?1000h", 0}, {"^[[3Jdone\n", 100}}, rows);
  EXPECT_EQ(t.pending_clear, 0u);
  EXPECT_EQ(t.scan("$ ", at_ms(600), rows), ending("exit-quiet"));
  EXPECT_EQ(t.pending_clear, std::nullopt);
}

struct QuietCase {
  std::string label;
  std::vector<Step> steps;  // the last one is checked
  std::optional<bool> hold = std::nullopt;
  bool ends = false;
};

TEST(TuiScanQuiet, SettledInlineOutputEndsTheMode) {
  const std::vector<QuietCase> cases = {
      {"settled at a line start",
       {{"^[[?2026h^[[?2026l", 0}, {"done\n", 100}, {"$ ", 600}},
       {},
       true},
      {"499 ms is not yet", {{"^[[?2026h", 0}, {"^[[?2026ldone\n", 100}, {"$ ", 599}}},
      {"a hidden cursor", {{"^[[?1000h^[[?25l", 0}, {"done\n", 100}, {"$ ", 900}}},
      {"output not at a line start", {{"^[[?1000h", 0}, {"done", 100}, {"$ ", 900}}},
      // The last output came more than 500 ms after the last line end.
      {"late output after the line end",
       {{"^[[?1000h", 0}, {"done\n", 100}, {"x", 400}, {"y", 601}, {"$ ", 1200}}},
      {"output soon after the line end",
       {{"^[[?1000h", 0}, {"done\n", 100}, {"x", 400}, {"y", 600}, {"$ ", 1100}},
       {},
       true},
      {"a shell with markers decides itself",
       {{"^]133;A\a", 0}, {"^[[?1000h", 0}, {"done\n", 100}, {"$ ", 900}}},
      {"hold keeps inline", {{"^[[?1000h", 0}, {"done\n", 100}, {"$ ", 900}}, true},
      {"hold false ends inline", {{"^[[?1000h", 0}, {"done\n", 100}, {"$ ", 900}}, false, true},
      // A scroll-region program is full-screen without the alternate
      // screen: only a hold of false gives it up.
      {"region program", {{"^[[1;5ra\nb\n", 0}, {"$ ", 900}}},
      {"region program, hold true", {{"^[[1;5ra\nb\n", 0}, {"$ ", 900}}, true},
      {"region program, hold false", {{"^[[1;5ra\nb\n", 0}, {"$ ", 900}}, false, true},
  };
  for (const QuietCase& c : cases) {
    TuiScan s(rows);
    s.hold = c.hold;
    const std::optional<TuiChange> change = feed(s, c.steps, rows);
    if (c.ends) {
      EXPECT_EQ(change, ending("exit-quiet")) << c.label;
      EXPECT_EQ(s.mode, TuiMode::canonical) << c.label;
    } else {
      EXPECT_FALSE(change) << c.label;
      EXPECT_NE(s.mode, TuiMode::canonical) << c.label;
    }
  }
}

TEST(TuiScanQuiet, ShellOutputAfterAPauseStartsAFreshPictureOfTheRows) {
  TuiScan s(rows);
  feed(s, {{"a\n", 0}, {"b\n", 100}}, rows);
  EXPECT_EQ(summary(s), "canonical row=3 drawn=1,2");
  feed(s, {{"^[[?25l^[[5;1Hc\n", 600}}, rows);
  EXPECT_EQ(summary(s), "canonical row=6 hidden");
  EXPECT_TRUE(s.hidden_rows.empty());
  // Not ending at a line start keeps them.
  feed(s, {{"d\ne", 2000}}, rows);
  EXPECT_EQ(summary(s), "canonical row=7 hidden drawn=6,7");
}

TEST(TuiScanQuiet, ExitSettled) {
  TuiScan s(rows);
  EXPECT_FALSE(s.exit_settled(at_ms(10'000)));
  feed(s, {{"done\n", 0}}, rows);
  EXPECT_FALSE(s.exit_settled(at_ms(499)));
  EXPECT_TRUE(s.exit_settled(at_ms(500)));
  feed(s, {{"^[[?25l", 100}}, rows);
  EXPECT_FALSE(s.exit_settled(at_ms(5000)));
  feed(s, {{"^[[?25h", 500}}, rows);
  EXPECT_TRUE(s.exit_settled(at_ms(1000)));
  feed(s, {{"x", 501}}, rows);
  EXPECT_FALSE(s.exit_settled(at_ms(5000)));
}

TEST(TuiScanQuiet, MsSinceOutput) {
  TuiScan s(rows);
  EXPECT_EQ(s.ms_since_output(at_ms(0)), std::numeric_limits<std::uint64_t>::max());
  s.last_real_output = at_ms(100);
  EXPECT_EQ(s.ms_since_output(at_ms(1350)), 1250u);
  EXPECT_EQ(s.ms_since_output(at_ms(50)), 0u);
}

TEST(TuiScanQuiet, PromptIdle) {
  struct Case {
    std::string prior;
    bool idle;
  };
  const Case cases[] = {
      {"", false},
      {"^[[?1000h", false},
      {"^[[?1049h", true},
      {"^[[?1049h^[[?1049l", true},
      {"^[[?1049h^[[1;20r", false},
      {"^[[?1049h^[[?1000h", false},
      {"^[[?1049h^[[?25l^[[1;1Hx", true},
      {"^[[?1049h^[[?25l^[[2;1Hx", false},
      {"^[[?1049h^[[?25l^[[2;1Hx^[[?1049l", true},
      // Full-screen through a scroll region, not the alternate screen.
      {"^[[1;5ra\nb", false},
  };
  for (const Case& c : cases) {
    TuiScan s(rows);
    feed(s, {{c.prior}}, rows);
    EXPECT_EQ(s.prompt_idle(), c.idle) << c.prior;
  }
}

}  // namespace
}  // namespace quiet_test
}  // namespace tui::test
