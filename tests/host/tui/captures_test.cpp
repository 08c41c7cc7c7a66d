// Output recorded from real programs in a pseudo-terminal (TERM
// xterm-256color, 8 to 10 rows): a pager and an editor on the alternate
// screen, and a batch listing that is plain line output. Each is read whole
// and cut at every byte offset.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/tui/tui_scan.hpp"
#include "scan_support.hpp"

namespace tui::test {
namespace captures_test {
namespace {

std::string capture(const std::string& name) {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/tests/host/tui/captures/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
  std::string file;
  std::uint16_t rows;
  std::string state;  // after the capture
};

TEST(TuiScanCaptures, RealPrograms) {
  const Case cases[] = {
      // The pager enters and leaves the alternate screen; it ends waiting
      // for the quiet period.
      {"less.out", 10, "fullscreen row=4 alt_left from_alt drawn=1,2,3,4"},
      // The editor also sets a scroll region, paints rows with the cursor
      // hidden, turns on focus reporting and bracketed paste, and turns them
      // off again before it leaves.
      {"vim.out", 8,
       "fullscreen row=8 abs alt_left from_alt region enables=1 drawn=1,2,3,4,5,6,7,8 "
       "hidden_rows=8,2,3,1,4,5,6,7"},
      {"top.out", 8, "canonical row=8 drawn=1,2,3,4,5,7,8"},
  };
  for (const Case& c : cases) {
    const std::string bytes = capture(c.file);
    TuiScan s(c.rows);
    const std::optional<TuiChange> change = s.scan(bytes, at_ms(0), c.rows);
    EXPECT_EQ(summary(s), c.state) << c.file;
    if (s.mode == TuiMode::fullscreen) {
      EXPECT_TRUE(s.prompt_idle()) << c.file;  // it has left the alternate screen
      EXPECT_EQ(change, (TuiChange{"alt-enter", 0, TuiMode::fullscreen, true, false})) << c.file;
      // The shell's prompt after the quiet period ends the mode.
      EXPECT_EQ(s.scan("$ ", at_ms(300), c.rows),
                (TuiChange{"alt-exit", 0, TuiMode::canonical, false, true}))
          << c.file;
    } else {
      EXPECT_FALSE(change) << c.file;
    }
    expect_cut_independent(TuiScan(c.rows), bytes, at_ms(0), c.rows, c.file);
  }
}

}  // namespace
}  // namespace captures_test
}  // namespace tui::test
