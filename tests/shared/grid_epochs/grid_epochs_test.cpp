/*
 * Exercises a list that notes from which offset on a grid size of columns and rows holds. push
 * adds an entry and keeps the list in its shortest form, and trim drops entries that no longer
 * matter from a given base on. since and rebase_for_replay derive a list for a reader who starts
 * part-way, with the size in force there moved to offset 0. The last test covers the JSON form.
 */
#include "shared/grid_epochs/grid_epochs.hpp"

#include <gtest/gtest.h>

#include "shared/codec/codec.hpp"
#include "shared/grid_epochs/json.hpp"

namespace grid_epochs {
namespace {

constexpr GridEpoch at(std::uint64_t offset, std::uint16_t cols, std::uint16_t rows) {
  return {offset, cols, rows};
}

TEST(GridEpochsPush, KeepsIncreasingOffsetsAndDistinctNeighbours) {
  struct Case {
    List before;
    GridEpoch pushed;
    List after;
  };
  // A push at the last entry's offset replaces that entry, and a size equal to the one before it
  // adds nothing. Both rules can apply at once: with 80x24 at 0 and 90x30 at 100, pushing 80x24 at
  // 100 replaces the second entry, which then repeats the first and goes.
  const Case cases[] = {
      {{}, at(0, 80, 24), {at(0, 80, 24)}},
      {{at(0, 80, 24)}, at(100, 80, 24), {at(0, 80, 24)}},
      {{at(0, 80, 24), at(100, 90, 30)}, at(100, 100, 30), {at(0, 80, 24), at(100, 100, 30)}},
      {{at(0, 80, 24), at(100, 90, 30)}, at(100, 80, 24), {at(0, 80, 24)}},
      {{at(0, 80, 24)}, at(0, 90, 30), {at(0, 90, 30)}},
      {{at(0, 80, 24)}, at(7, 80, 25), {at(0, 80, 24), at(7, 80, 25)}},
  };
  for (const Case& c : cases) {
    List list = c.before;
    push(list, c.pushed);
    EXPECT_EQ(list, c.after);
  }
}

TEST(GridEpochsTrim, KeepsTheEpochInForceAtTheBase) {
  // At base 100 the entry at 50 still holds until 200, so it stays although it began earlier. At
  // base 500 the last entry stays for the same reason.
  const List list{at(0, 80, 24), at(50, 90, 30), at(200, 100, 40)};
  struct Case {
    std::uint64_t base;
    List after;
  };
  const Case cases[] = {
      {100, {at(50, 90, 30), at(200, 100, 40)}},
      {50, {at(50, 90, 30), at(200, 100, 40)}},
      {10, list},
      {0, list},
      {500, {at(200, 100, 40)}},
  };
  for (const Case& c : cases) {
    List trimmed = list;
    trim(trimmed, c.base);
    EXPECT_EQ(trimmed, c.after) << "base " << c.base;
  }
  // Nothing is in force at 10, so there is nothing to drop.
  List late{at(50, 90, 30)};
  trim(late, 10);
  EXPECT_EQ(late, (List{at(50, 90, 30)}));
}

TEST(GridEpochsSince, StartsWithTheSizeInForce) {
  const List list{at(0, 80, 24), at(50, 90, 30), at(200, 100, 40)};
  // Just the entry in force moves to 0; later ones keep their offsets, so 200 stays 200. The last
  // two arguments are a fallback size, used when no entry reaches back to the start, as in the
  // last two checks.
  EXPECT_EQ(since(list, 100, 120, 30), (List{at(0, 90, 30), at(200, 100, 40)}));
  EXPECT_EQ(since(list, 50, 120, 30), (List{at(0, 90, 30), at(200, 100, 40)}));
  EXPECT_EQ(since(list, 200, 120, 30), (List{at(0, 100, 40)}));
  EXPECT_EQ(since({}, 12345, 120, 30), (List{at(0, 120, 30)}));
  EXPECT_EQ(since({at(50, 90, 30)}, 10, 120, 30), (List{at(0, 120, 30), at(50, 90, 30)}));
}

TEST(GridEpochsReplay, RebasesOntoTheReplayText) {
  const List list{at(900, 90, 30), at(1500, 100, 40)};
  // Later offsets become offset - base + prefix: 1500 - 1000 + 12 = 512. An entry at or before the
  // base goes to 0, so its size covers the prefix too.
  EXPECT_EQ(rebase_for_replay(list, 1000, 12), (List{at(0, 90, 30), at(512, 100, 40)}));
  EXPECT_EQ(rebase_for_replay(list, 1000, 0), (List{at(0, 90, 30), at(500, 100, 40)}));
  EXPECT_EQ(rebase_for_replay({}, 1000, 12), List{});
  // An untrimmed ring: offsets only move by the prefix.
  EXPECT_EQ(rebase_for_replay({at(0, 80, 24), at(10, 81, 24)}, 0, 3),
            (List{at(0, 80, 24), at(13, 81, 24)}));
}

TEST(GridEpochsJson, ReadsAndWritesTheRecord) {
  EXPECT_EQ(codec::to_text(List{at(0, 80, 24), at(4096, 120, 40)}),
            R"([{"offset":0,"cols":80,"rows":24},{"offset":4096,"cols":120,"rows":40}])");
  auto read = codec::from_text<GridEpoch>(R"({"rows":24,"extra":[1],"cols":80,"offset":7})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, at(7, 80, 24));
  // All three members are needed, cols must fit 16 bits (at most 65535), and an offset cannot be
  // negative.
  EXPECT_FALSE(codec::from_text<GridEpoch>(R"({"offset":0,"cols":80})").ok());
  EXPECT_FALSE(codec::from_text<GridEpoch>(R"({"offset":0,"cols":70000,"rows":24})").ok());
  EXPECT_FALSE(codec::from_text<GridEpoch>(R"({"offset":-1,"cols":80,"rows":24})").ok());
}

}  // namespace
}  // namespace grid_epochs
