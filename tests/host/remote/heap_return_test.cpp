// When the allocator's free pages are worth handing back: only a good part
// of what its arenas hold, and never an ordinary day's churn.
#include "host/remote/heap_return.hpp"

#include <gtest/gtest.h>

namespace remote {
namespace {

constexpr std::size_t mib = 1024 * 1024;

TEST(HeapReturn, TrimsOnlyWhenAGoodPartOfTheArenasIsFree) {
  const struct {
    HeapFigures figures;
    bool trim;
  } cases[] = {
      {{30 * mib, 2 * mib}, false},      // at rest
      {{130 * mib, 100 * mib}, true},    // after a spike whose owners are gone
      {{128 * mib, 32 * mib}, true},     // a quarter exactly
      {{129 * mib, 32 * mib}, false},    // a quarter of the arenas not free
      {{16 * mib, 4 * mib}, true},       // the two bounds exactly
      {{20 * mib, 5 * mib}, true},       // what a flood of connections leaves
      {{5 * mib, 4 * mib - 1}, false},   // mostly free, but too little to matter
      {{2048 * mib, 400 * mib}, false},  // a large host in use, churning
      {{0, 0}, false},                   // an allocator that counts nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worth_trimming(c.figures), c.trim)
        << c.figures.held_bytes / mib << " MiB held, " << c.figures.free_bytes / mib << " free";
  }
}

}  // namespace
}  // namespace remote
