// What a whole replay leaves out for a pane's scrollback shows nowhere: random
// output (drawing, attributes, character sets, modes, scroll regions, origin
// mode, cursor saves, screen switches, resets) among runs of plain lines, cut
// in two texts at any byte, shows the same screen on a terminal emulator with
// and without what was left out. This emulator keeps no
// scrollback, so the pane's is none: the lines two screens hold are kept.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "host/replay_compact/scrolled_past.hpp"
#include "host/replay_compact/vocabulary.hpp"
#include "support/vterm_terminal.hpp"

namespace replay_compact {
namespace {

using vterm_test::Terminal;

std::string random_output(std::mt19937& rng) {
  static const std::string_view plain_lines[] = {"y\r\n",
                                                 "a line\r\n",
                                                 "\xc3\xa9t\xc3\xa9\r\n",
                                                 "a line longer than the screen is wide\r\n",
                                                 "no return\n",
                                                 "\t|\r\n"};
  std::string out;
  const std::size_t pieces = 1 + rng() % 12;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (rng() % 3 == 0) {
      const std::string_view line = plain_lines[rng() % std::size(plain_lines)];
      for (std::size_t n = rng() % 40; n > 0; --n) out += line;
    } else {
      // This emulator does not come back from a repeat that follows no
      // character.
      const std::string_view word =
          testing::output_vocabulary[rng() % std::size(testing::output_vocabulary)];
      out += word == "\x1b[3b" ? "x\x1b[3b" : word;
    }
  }
  return out;
}

TEST(ScrolledPastScreen, WhatIsLeftOutShowsNowhere) {
  std::mt19937 rng(5);
  int left_out = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_output(rng);
    const std::size_t split = text.empty() ? 0 : rng() % text.size();
    std::string first = text.substr(0, split);
    std::string second = text.substr(split);
    ScrolledPast reader(0);
    reader.leave_out(first, 6);
    reader.leave_out(second, 6);
    if (reader.left_out() > 0) ++left_out;

    Terminal whole(10, 6);
    Terminal replayed(10, 6);
    whole.feed(text.substr(0, split));
    replayed.feed(first);
    ASSERT_EQ(replayed.state(), whole.state()) << "round " << round << " first";
    whole.feed(text.substr(split));
    replayed.feed(second);
    ASSERT_EQ(replayed.state(), whole.state()) << "round " << round;
  }
  // Most rounds hold a run long enough to leave something out.
  EXPECT_GT(left_out, 300);
}

}  // namespace
}  // namespace replay_compact
