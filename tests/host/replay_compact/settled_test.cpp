// A compaction that goes on from the settled front of the last one gives the
// same pieces as one that reads the whole list again: random programs that
// come and go on the alternate screen, save and restore the cursor, reset
// the terminal and print on the main screen, cut into chunks that join the
// list one after another at changing sizes, the way the history's segments
// grow.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/replay_compact/journal_screen.hpp"
#include "host/replay_compact/vocabulary.hpp"

namespace replay_compact::journal_screen {
namespace {

using replay_compact::testing::output_vocabulary;

std::string random_output(std::mt19937& rng, std::size_t tokens) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(output_vocabulary) - 1);
  std::uniform_int_distribution<int> place(1, 6);
  std::string out;
  for (std::size_t i = 0; i < tokens; ++i) {
    if (rng() % 5 == 0) {
      out += "\x1b[" + std::to_string(place(rng)) + ";" + std::to_string(place(rng)) + "H";
    } else {
      out += output_vocabulary[pick(rng)];
    }
  }
  return out;
}

TEST(JournalScreenSettled, GoingOnFromTheFrontGivesTheSamePieces) {
  std::mt19937 rng(7);
  std::size_t went_on = 0;
  for (int list = 0; list < 60; ++list) {
    std::vector<Piece> pieces;
    Settled settled;
    Settled settled_in_place;
    std::uint16_t cols = 6;
    for (int step = 0; step < 30; ++step) {
      std::string text;
      std::vector<grid_epochs::Stretch> runs;
      auto append = [&](std::string_view part, std::uint16_t c, std::uint16_t r) {
        runs.push_back({text.size(), text.size() + part.size(), c, r});
        text += part;
      };
      for (const Piece& piece : pieces) append(piece.text, piece.cols, piece.rows);
      // One or two runs of new output, now and then at another width.
      for (int run = 1 + static_cast<int>(rng() % 2); run > 0; --run) {
        if (rng() % 6 == 0) cols = static_cast<std::uint16_t>(cols == 6 ? 7 : 6);
        append(random_output(rng, 1 + rng() % 40), cols, 5);
      }
      const std::uint64_t prefix = pieces.empty() ? rng() % 3 : 0;
      if (settled.length() > 0) ++went_on;
      const std::vector<Piece> fresh = compact(text, prefix, runs);
      pieces = compact(text, prefix, runs, settled);
      ASSERT_EQ(pieces, fresh) << "list " << list << " step " << step;
      // Made in the buffer of the text itself, the pieces are the same.
      ASSERT_EQ(compact(std::string(text), prefix, runs, settled_in_place), fresh)
          << "list " << list << " step " << step;
      // What it learned about its result is no shortcut through its own text.
      Settled again = settled;
      ASSERT_EQ(compact(text, prefix, runs, again), fresh) << "list " << list << " step " << step;
    }
  }
  EXPECT_GT(went_on, 300u);
}

TEST(JournalScreenSettled, AProgramThatComesAndGoesThousandsOfTimesStillLeavesAFront) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "\x1b[?47h\x1b[1;1Hab\x1b[?47l";
  Settled settled;
  const std::vector<Piece> first =
      compact(text, 0, std::vector<grid_epochs::Stretch>{{0, text.size(), 4, 2}}, settled);
  EXPECT_GT(settled.length(), text.size() / 2);
  std::string more = first.front().text + "\x1b[?1049h\x1b[1;1Hx\x1b[1;1Hy\x1b[?1049l";
  const std::vector<grid_epochs::Stretch> runs{{0, more.size(), 4, 2}};
  EXPECT_EQ(compact(more, 0, runs, settled), compact(more, 0, runs));
}

TEST(JournalScreenSettled, AProgramThatStaysOnTheAlternateScreenIsReadOnFromACheckpoint) {
  // Frames that redraw one row each, with sequences that never go between
  // them: the list grows at every compaction and never leaves the screen.
  std::vector<Piece> pieces = {{"\x1b[?1049h", 10, 4}};
  Settled settled;
  std::size_t listed_total = 0;
  std::size_t settled_before = 0;
  for (int step = 0; step < 40; ++step) {
    std::string text = pieces.front().text;
    const std::size_t listed = text.size();
    for (int frame = 0; frame < 20; ++frame) {
      const int row = 1 + (step + frame) % 4;
      text += "\x1b(B\x1b[" + std::to_string(row) + ";1H\x1b[3" + std::to_string(frame % 8) +
              "mrow" + std::to_string(step) + "\x1b[m";
    }
    const std::vector<grid_epochs::Stretch> runs{{0, text.size(), 10, 4}};
    listed_total += listed;
    settled_before += std::min<std::uint64_t>(settled.length(), listed);
    pieces = compact(text, 0, runs, settled);
    ASSERT_EQ(pieces, compact(text, 0, runs)) << step;
    ASSERT_EQ(pieces.size(), 1u);
  }
  // Most of what each compaction was handed it had settled the time before.
  EXPECT_GT(settled_before, listed_total * 2 / 3) << "of " << listed_total;
}

TEST(JournalScreenSettled, AFrontOfOtherBytesIsNotUsed) {
  // Left with 47, the last screen stays needed: nothing goes before the front.
  const std::string first = "\x1b[?47h\x1b[1;1Hab\x1b[?47lmain";
  Settled settled;
  compact(first, 0, std::vector<grid_epochs::Stretch>{{0, first.size(), 4, 2}}, settled);
  ASSERT_GT(settled.length(), 0u);
  // The same length of other bytes, then the same bytes at another size.
  const std::string other = "\x1b[?47h\x1b[1;1Hcd\x1b[?47lmain\x1b[?1049h\x1b[1;1Hx";
  const std::vector<grid_epochs::Stretch> runs{{0, other.size(), 4, 2}};
  Settled copy = settled;
  EXPECT_EQ(compact(other, 0, runs, copy), compact(other, 0, runs));
  // At 4 columns the second position lands on d and the first frame goes; at
  // 5 it lands beside it and the frame stays.
  const std::string same = first + "\x1b[?1049h\x1b[1;1Habcd\x1b[1;5Hq\x1b[1;1Habc";
  const std::vector<grid_epochs::Stretch> wider{{0, same.size(), 5, 2}};
  EXPECT_EQ(compact(same, 0, wider, settled), compact(same, 0, wider));
}

}  // namespace
}  // namespace replay_compact::journal_screen
