#include "keeper/ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace keeper::ring {
namespace {

using grid_epochs::GridEpoch;
using grid_epochs::List;

constexpr std::size_t four_mib = 4u << 20;
constexpr std::size_t kept_after_trim = four_mib - four_mib / 8;  // 3,670,016

TEST(Ring, BelowCapacityKeepsEverythingWithoutPrefix) {
  Ring ring({0, 80, 24});
  ring.push("hello ");
  ring.resize(100, 30);
  ring.push("world");
  EXPECT_EQ(ring.replay(), "hello world");
  EXPECT_EQ(ring.base(), 0u);
  EXPECT_EQ(ring.replay_grids(), (List{{0, 80, 24}, {6, 100, 30}}));
}

TEST(Ring, TrimCutsAtTheCutPointWithoutEscapes) {
  Ring ring({0, 80, 24});
  std::string first(four_mib, 'a');
  ring.push(first);
  EXPECT_EQ(ring.base(), 0u);
  ring.push("bcd");
  EXPECT_EQ(ring.size(), kept_after_trim);
  EXPECT_EQ(ring.base(), four_mib + 3 - kept_after_trim);
  EXPECT_EQ(ring.end_offset(), four_mib + 3);
  EXPECT_EQ(ring.bytes().substr(kept_after_trim - 3), "bcd");
}

TEST(Ring, AColouredPromptAfterPlainOutputKeepsTheHistory) {
  // Plain output, then one coloured prompt at the end of the chunk that
  // overflows: the trim must not run to that escape byte.
  Ring ring({0, 80, 24});
  ring.push(std::string(four_mib - 10, 'x'));
  std::string chunk = std::string(1000, 'y') + "\x1b[32m$ \x1b[0m";
  ring.push(chunk);
  EXPECT_EQ(ring.size(), kept_after_trim);
  EXPECT_EQ(ring.base() + ring.size(), four_mib - 10 + chunk.size());
}

TEST(Ring, TrimStartsAtAnEscapeWithinTheWindow) {
  Ring ring({0, 80, 24});
  std::string output(four_mib, 'p');
  std::size_t cut = four_mib + 16 - kept_after_trim;
  output.replace(cut + 100, 8, "\x1b[?1049h");
  ring.push(output);
  ring.push(std::string(16, 'q'));
  EXPECT_EQ(ring.base(), cut + 100);
  EXPECT_EQ(ring.bytes().substr(0, 8), "\x1b[?1049h");
  // The escape beyond the window is not looked for.
  Ring far({0, 80, 24});
  std::string plain(four_mib, 'p');
  plain.replace(cut + Ring::escape_window + 1, 1, "\x1b");
  far.push(plain);
  far.push(std::string(16, 'q'));
  EXPECT_EQ(far.base(), cut);
}

TEST(Ring, TrimDoesNotSplitACharacter) {
  Ring ring({0, 80, 24}, 64);  // keeps 56 after a trim
  std::string output(64, 'a');
  output.replace(8, 4, "\xf0\x9f\x98\x80");  // the cut point lands on its second byte
  ring.push(output);
  ring.push("b");  // 65 bytes: the cut point is 65 - 56 = 9
  EXPECT_EQ(ring.base(), 12u);
  EXPECT_EQ(ring.size(), 53u);
}

TEST(Ring, DroppedModesPrefixTheReplayAndShiftTheGrids) {
  Ring ring({0, 80, 24}, 64);
  ring.push("\x1b[?1049h\x1b[?2004h");  // 16 bytes of modes
  ring.resize(100, 30);                 // at offset 16
  ring.push(std::string(40, 'a'));
  ring.resize(120, 40);  // at offset 56
  ring.push(std::string(20, 'b'));
  // 76 bytes: cut at 76 - 56 = 20, the modes are gone from the bytes.
  EXPECT_EQ(ring.base(), 20u);
  std::string prefix = "\x1b[?1049h\x1b[?2004h";
  EXPECT_EQ(ring.replay(), prefix + std::string(36, 'a') + std::string(20, 'b'));
  EXPECT_EQ(ring.grids(), (List{{16, 100, 30}, {56, 120, 40}}));
  EXPECT_EQ(ring.replay_grids(), (List{{0, 100, 30}, {56 - 20 + prefix.size(), 120, 40}}));
}

// Where a trim should cut the stream `all` (counted from its start) when
// its last chunk overflowed a ring of `capacity`.
std::size_t model_cut(const std::string& all, std::size_t capacity) {
  std::size_t cut = all.size() - (capacity - capacity / 8);
  std::size_t window_end = std::min(all.size(), cut + Ring::escape_window);
  std::size_t escape = all.find('\x1b', cut);
  if (escape < window_end) return escape;
  for (int step = 0; step < 3 && cut < all.size() && (all[cut] & 0xC0) == 0x80; ++step) ++cut;
  return cut;
}

// Random pushes against a model: the kept bytes are always the end of
// everything pushed, starting at `base`, and never more than the capacity;
// a trim cuts where the model does, also when the kept bytes wrap around
// the ring's storage.
TEST(Ring, OffsetsStayContinuousUnderRandomPushes) {
  std::mt19937 random(7);
  for (std::size_t capacity : {64u, 1000u, 4096u, 20000u}) {
    Ring ring({0, 80, 24}, capacity);
    std::string all;
    for (int i = 0; i < 400; ++i) {
      std::string chunk(random() % (capacity / 2 + 3), '\0');
      for (char& c : chunk) {
        unsigned pick = random() % 20;
        c = pick == 0   ? '\x1b'
            : pick == 1 ? '\xc3'
            : pick == 2 ? '\xa9'
                        : static_cast<char>('a' + pick);
      }
      std::uint64_t base = ring.base();
      all += chunk;
      ring.push(chunk);
      if (all.size() - base > capacity) {
        ASSERT_EQ(ring.base(), model_cut(all, capacity));
      }
      ASSERT_LE(ring.size(), capacity);
      ASSERT_EQ(ring.end_offset(), all.size());
      ASSERT_EQ(ring.bytes(), all.substr(ring.base()));
    }
    EXPECT_GT(ring.base(), 0u);
  }
}

}  // namespace
}  // namespace keeper::ring
