// Cutting output into runs of one grid size: the size in force at the front,
// epochs inside the text, epochs inside a character, and degenerate lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/history/history.hpp"

namespace history {
namespace {

using grid_epochs::GridEpoch;
using grid_epochs::Stretch;

// Two coordinate systems meet here: start and the epoch offsets count from the beginning of the
// stream, while the stretches in want count from the front of text. With start 10, an epoch at 13
// cuts at position 3.
struct Case {
  const char* name;
  std::string text;
  std::uint64_t start;
  std::vector<GridEpoch> grids;
  std::vector<Stretch> want;
};

TEST(GridRuns, CoverTheTextOneSizeAtATime) {
  // Two bytes long. In the case that uses it, "a", this character and "b" fill stream offsets 10
  // to 13; the epoch at 12 hits the second byte, position 2, so the cut moves on to 3.
  const std::string e_acute = "\xc3\xa9";
  // Stretches read as start, end, columns, rows, with the end exclusive. 120 by 30 is the size
  // used when no epoch is in force yet.
  const std::vector<Case> cases = {
      {"empty text", "", 0, {{0, 80, 24}}, {}},
      {"no epochs: the default grid", "abc", 0, {}, {{0, 3, 120, 30}}},
      {"an epoch after the front only: default until it",
       "abcdef",
       10,
       {{13, 80, 24}},
       {{0, 3, 120, 30}, {3, 6, 80, 24}}},
      {"the epoch in force before the front",
       "abcd",
       500,
       {{0, 80, 24}, {400, 100, 40}},
       {{0, 4, 100, 40}}},
      {"epochs across the text",
       "aaaabbbbcccc",
       100,
       {{0, 80, 24}, {104, 100, 30}, {108, 90, 20}},
       {{0, 4, 80, 24}, {4, 8, 100, 30}, {8, 12, 90, 20}}},
      {"one epoch inside the text",
       "0123456789",
       0,
       {{4, 100, 30}},
       {{0, 4, 120, 30}, {4, 10, 100, 30}}},
      {"an epoch at the front with another size: an empty run of the size before it",
       "abcd",
       0,
       {{0, 80, 24}},
       {{0, 0, 120, 30}, {0, 4, 80, 24}}},
      {"an epoch inside a character takes effect after it",
       "a" + e_acute + "b",
       10,
       {{0, 80, 24}, {12, 90, 20}},
       {{0, 3, 80, 24}, {3, 4, 90, 20}}},
      {"an epoch at the end: an empty last run carries the size in force",
       "abcd",
       10,
       {{0, 80, 24}, {14, 90, 20}},
       {{0, 4, 80, 24}, {4, 4, 90, 20}}},
      {"epochs past the end change nothing",
       "abcd",
       10,
       {{0, 80, 24}, {15, 90, 20}},
       {{0, 4, 80, 24}}},
      {"two epochs at one place: the later wins",
       "abcd",
       10,
       {{0, 80, 24}, {12, 90, 20}, {12, 70, 10}},
       {{0, 2, 80, 24}, {2, 2, 90, 20}, {2, 4, 70, 10}}},
      {"an epoch of the size in force with bytes before it still cuts",
       "abcdef",
       10,
       {{0, 80, 24}, {14, 80, 24}},
       {{0, 4, 80, 24}, {4, 6, 80, 24}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid_stretches(c.text, c.start, c.grids), c.want) << c.name;
    // The same table checks both functions: grid_runs has to cut where grid_stretches does and
    // hand out the matching slices of text.
    const std::vector<GridRun> runs = grid_runs(c.text, c.start, c.grids);
    // Has to stop the test on a mismatch, since the loop below indexes want by the number of runs.
    ASSERT_EQ(runs.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      // The slice's length stands in for the end of the run. The start is compared separately
      // because empty slices are equal wherever they lie, as with the run from 2 to 2.
      EXPECT_EQ(runs[i].text, c.text.substr(c.want[i].start, c.want[i].end - c.want[i].start))
          << c.name;
      EXPECT_EQ(runs[i].start, c.want[i].start) << c.name;
      EXPECT_EQ(runs[i].cols, c.want[i].cols) << c.name;
    }
  }
}

// With no epochs the size passed in covers the whole text, in place of 120 by 30.
TEST(GridRuns, ADefaultOtherThanTheUsualOne) {
  EXPECT_EQ(grid_stretches("ab", 0, {}, 80, 24), (std::vector<Stretch>{{0, 2, 80, 24}}));
}

}  // namespace
}  // namespace history
