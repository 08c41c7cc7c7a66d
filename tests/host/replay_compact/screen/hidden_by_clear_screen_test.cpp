// What the last clear of the alternate screen hides may go: random output on
// either screen (drawing, attributes with background colours, character
// sets and shifts, modes, scroll regions, origin mode, cursor saves, screen
// switches, resets), with and without its ranges, then the same random
// output after it, shows the same screen on a terminal emulator, background
// colours included, at the end of each part. A repeat follows a character
// here: this emulator does not come back from one that follows none.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/replay_compact/replay_compact.hpp"
#include "support/vterm_terminal.hpp"

namespace replay_compact {
namespace {

using vterm_test::Terminal;

constexpr std::string_view vocabulary[] = {
    "\x1b[H\x1b[2J",
    "\x1b[H\x1b[2J",
    "\x1b[2J\x1b[1;1H",
    "\x1b[2J",
    "\x1b[H",
    "\x1b[?1049h",
    "\x1b[?1049l",
    "\x1b[?47h",
    "\x1b[?47l",
    "\x1b[?1048h",
    "\x1b[?1048l",
    "\x1b"
    "7",
    "\x1b"
    "8",
    "\x1b[s",
    "\x1b[u",
    "\x1b[K",
    "\x1b[1J",
    "\x1b[31m",
    "\x1b[0m",
    "\x1b[m",
    "\x1b[1;4m",
    "\x1b[41m",
    "\x1b[0;44m",
    "\x1b[;7m",
    "\x1b[39;49m",
    "\r\n",
    "\n",
    "\b",
    "\t",
    "\x1b[2P",
    "\x1b[3@",
    "\x1b[2X",
    "\x1b[2L",
    "\x1b[M",
    "\x1b[S",
    "\x1b[2;4r",
    "\x1b[r",
    "\x1b[?6h",
    "\x1b[?6l",
    "\x1b[?7l",
    "\x1b[?7h",
    "x\x1b[3b",
    "\x1b"
    "M",
    "\x1b(0",
    "\x1b(B",
    "\x1b)0",
    "\x0e",
    "\x0f",
    "\x1b[?25l",
    "\x1b[?1000h",
    "\x1b[?1000l",
    "\x1b[4h",
    "\x1b[4l",
    "\x1b]0;t\x07",
    "\x1bP+q544e\x1b\\",
    "ab",
    "xyz",
    "lqk",
    "\xc3\xa9",
    "\x1b[3;2H",
    "\x1b[2;5f",
    "\x1b[!p",
    "\x1b"
    "c",
};

std::string random_output(std::mt19937& rng, std::size_t tokens) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
  std::string out;
  for (std::size_t i = 0; i < tokens; ++i) out += vocabulary[pick(rng)];
  return out;
}

TEST(HiddenByClearScreen, WhatTheLastClearHidesShowsNowhere) {
  std::mt19937 rng(11);
  int hid = 0;
  for (int round = 0; round < 3000; ++round) {
    const bool alt_screen = rng() % 2 == 0;
    const std::string text = random_output(rng, 1 + rng() % 60);
    // What follows often starts by taking up a saved cursor or the other
    // screen, and prints where that leaves the cursor and pen.
    constexpr std::string_view probes[] = {"",
                                           "\x1b"
                                           "8",
                                           "\x1b[u",
                                           "\x1b[?1048l",
                                           "\x1b[?1049l",
                                           "\x1b[?47l"};
    const std::string after =
        std::string(probes[rng() % std::size(probes)]) + "Z" + random_output(rng, rng() % 30);
    const std::vector<Range> hidden = hidden_by_clear(text, alt_screen);
    if (!hidden.empty()) ++hid;
    const std::string kept = keep_outside(text, 0, text.size(), hidden);

    Terminal whole(10, 6, /*background=*/true);
    Terminal replayed(10, 6, /*background=*/true);
    if (alt_screen) {
      whole.feed("\x1b[?1049h");
      replayed.feed("\x1b[?1049h");
    }
    whole.feed(text);
    replayed.feed(kept);
    ASSERT_EQ(replayed.state(), whole.state()) << "round " << round;
    whole.feed(after);
    replayed.feed(after);
    ASSERT_EQ(replayed.state(), whole.state()) << "round " << round << " after";
  }
  EXPECT_GT(hid, 300);
}

}  // namespace
}  // namespace replay_compact
