// What the scan collects from OSC sequences for the output handler: prompt
// and command markers, progress reports, command lines and titles; each case
// checked whole and cut at every byte offset.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/tui/osc_fields.hpp"
#include "host/tui/tui_scan.hpp"
#include "scan_support.hpp"

namespace tui::test {
namespace shell_signals_test {
namespace {

constexpr std::uint16_t rows = 24;

// The findings as one line: "A B C D(0) | 1:100 | cmd:ls | title:vim".
std::string findings(const TuiScan& s) {
  std::string out;
  auto item = [&](const std::string& text) {
    if (!out.empty()) out += ' ';
    out += text;
  };
  for (const ShellMarker& m : s.markers) {
    static constexpr const char* letters[] = {"A", "B", "C", "D"};
    std::string text = letters[static_cast<int>(m.kind)];
    if (m.kind == ShellMarker::Kind::command_finished) {
      text += "(" + (m.exit_status ? std::to_string(*m.exit_status) : std::string()) + ")";
    }
    item(text);
  }
  for (const models::TaskbarProgress& p : s.progress) {
    item(std::to_string(static_cast<int>(p.state)) + ":" + std::to_string(p.progress));
  }
  for (const std::string& c : s.commands) item("cmd:" + c);
  for (const std::string& t : s.titles) item("title:" + t);
  return out;
}

struct Case {
  std::string input;
  std::string found;
  std::string state = "canonical";
};

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    TuiScan s(rows);
    s.scan(esc(c.input), at_ms(0), rows);
    EXPECT_EQ(findings(s), c.found) << c.input;
    EXPECT_EQ(summary(s), c.state) << c.input;
    expect_cut_independent(TuiScan(rows), esc(c.input), at_ms(0), rows, c.input);
  }
}

TEST(TuiScanSignals, ShellMarkers) {
  check_all({
      {"^]133;A\a", "A", "canonical osc133"},
      {"^]133;A;cl=m^\\", "A", "canonical osc133"},
      {"^]133;B\a", "B", "canonical running osc133"},
      {"^]133;C\a^]133;D;0\a", "C D(0)", "canonical osc133"},
      {"^]133;D\a", "D()", "canonical osc133"},
      {"^]133;D; -2 ;aid=7\a", "D(-2)", "canonical osc133"},
      {"^]133;D;x\a", "D()", "canonical osc133"},
      {"^]133;D;2147483648\a", "D()", "canonical osc133"},
      {"^]133;D;-2147483648\a", "D(-2147483648)", "canonical osc133"},
      {"^]133;Dx;1\a", "D(1)", "canonical osc133"},
      {"^]133;Z\a^]133;\a^]133\a", ""},
      // An ESC that does not begin ST stays in the body.
      {"^]133;D;1^x\a", "D()", "canonical osc133"},
      // Inside synchronized output the markers are a redraw, not the shell.
      {"^[[?2026h^]133;A\a", "", "inline sync=1"},
      {"^[[?2026h^[[?2026l^]133;A\a", "A", "canonical osc133"},
  });
}

TEST(TuiScanSignals, Progress) {
  check_all({
      {"^]9;4\a", "0:0"},
      {"^]9;4;1;150\a", "1:100"},
      {"^]9;4;1;40^\\^]9;4;2;7\a", "1:40 2:7"},
      {"^]9;4;1;\a", ""},
      {"^]9;4;3\a", "3:0"},
      {"^]9;4;3;5\a", "3:0"},
      {"^]9;4;4\a", "4:0"},
      {"^]9;4;7;10\a", ""},
      {"^]9;4;0;junk\a", "0:0"},
      {"^]9;4;+1;+5\a", "1:5"},
      {"^]9;4;1;-5\a^]9;4;1;+\a^]9;4;1;4294967296\a^]9;4;\a^]9;40\a^]9;4;1;5;6\a", ""},
  });
}

TEST(TuiScanSignals, CommandLinesAndTitles) {
  check_all({
      {"^]633;E;ls  -la\t~\a", "cmd:ls -la ~"},
      {"^]633;E;   \a^]633;E;\a", ""},
      {"^[[?2026h^]633;E;ls\a", "", "inline sync=1"},
      // Titles count only while a command runs.
      {"^]2;idle\a^]133;C\a^]2;vim notes\a^]0;top\a^]1;icon\a", "C title:vim notes title:top",
       "canonical running osc133"},
      {"^]133;B\a^]2;  \a", "B", "canonical running osc133"},
      {"^]133;C\a^]2;" + std::string(70, 'a') + "\a", "C title:" + std::string(59, 'a') + "\u2026",
       "canonical running osc133"},
  });
}

TEST(TuiScanSignals, PromptMarkerEndsAMode) {
  TuiScan s(rows);
  feed(s, {{"^[[?1000h"}}, rows);
  EXPECT_EQ(s.scan(esc("ab^]133;A\a"), at_ms(0), rows),
            (TuiChange{"osc133", 2, TuiMode::canonical, false, false}));
  // The rows the program drew are forgotten with it.
  EXPECT_EQ(summary(s), "canonical osc133");

  // After the program left the alternate screen itself.
  TuiScan t(rows);
  feed(t, {{"^[[?1049h^[[?1049l"}}, rows);
  EXPECT_EQ(t.scan(esc("^]133;D;0\a"), at_ms(0), rows),
            (TuiChange{"osc133", 0, TuiMode::canonical, false, true}));

  // A raise and an end within one chunk answer nothing.
  TuiScan u(rows);
  EXPECT_FALSE(u.scan(esc("^[[?1049h^]133;A\a"), at_ms(0), rows));
  EXPECT_EQ(findings(u), "A");
}

TEST(TuiScanSignals, FindingsAreBoundedAndTaken) {
  TuiScan s(rows);
  std::string many;
  for (std::size_t i = 0; i < findings_limit + 5; ++i)
    many += esc("^]9;4;1;") + std::to_string(i % 100) + "\a";
  s.scan(many, at_ms(0), rows);
  ASSERT_EQ(s.progress.size(), findings_limit);
  EXPECT_EQ(s.progress.back().progress, (findings_limit + 4) % 100);  // the newest are kept
  EXPECT_EQ(s.take_progress().size(), findings_limit);
  EXPECT_TRUE(s.progress.empty());
}

TEST(OscFields, ExitStatus) {
  EXPECT_EQ(parse_exit_status("0"), 0);
  EXPECT_EQ(parse_exit_status("\t+17 "), 17);
  EXPECT_EQ(parse_exit_status("-0"), 0);
  EXPECT_EQ(parse_exit_status("2147483647"), 2147483647);
  for (const char* bad :
       {"", " ", "-", "+", "1 2", "0x1", "2147483648", "-2147483649", "99999999999"}) {
    EXPECT_EQ(parse_exit_status(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace shell_signals_test
}  // namespace tui::test
