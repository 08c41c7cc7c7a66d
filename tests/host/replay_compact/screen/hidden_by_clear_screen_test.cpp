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
#include "host/replay_compact/vocabulary.hpp"
#include "support/vterm_terminal.hpp"

namespace replay_compact {
namespace {

using vterm_test::Terminal;

// What the compaction's random tests are made of, a repeat put after a
// character, and more clears, colours, sets and strings.
std::vector<std::string_view> words() {
  static const std::string_view more[] = {
      "\x1b[H\x1b[2J", "\x1b[H\x1b[2J", "\x1b[2J\x1b[1;1H", "\x1b[41m", "\x1b[0;44m",
      "\x1b[;7m",      "\x1b[m",        "\x1b)0",           "\x0e",     "\x0f",
      "lqk",           "\x1b[2;5f",     "\x1bP+q544e\x1b\\"};
  std::vector<std::string_view> out;
  for (std::string_view word : testing::output_vocabulary) {
    out.push_back(word == "\x1b[3b" ? "x\x1b[3b" : word);
  }
  out.insert(out.end(), std::begin(more), std::end(more));
  return out;
}

std::string random_output(std::mt19937& rng, std::size_t tokens) {
  static const std::vector<std::string_view> vocabulary = words();
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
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
