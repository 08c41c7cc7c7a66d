// Counting escape-sequence patterns in a stream that arrives in chunks. A
// pattern cut by a chunk boundary is still counted once, in the chunk where
// it ends, through a short carry of the previous chunk's last bytes.
//
// Plain functions over caller-owned carries; no locks, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace terminal_queries::reports {

using Patterns = std::span<const std::string_view>;

// Counts the matches of every (non-empty) pattern in `chunk`, overlapping
// ones included, plus at most one per pattern that begins in `carry` and ends
// in `chunk`. `carry` then keeps the last (longest pattern - 1) bytes of
// carry and chunk. The patterns are ASCII, so keeping bytes rather than
// characters finds the same matches.
std::uint64_t count_matches(std::string& carry, std::string_view chunk, Patterns patterns);

// One pattern list with its own carry and the count found for it.
struct PatternCount {
  Patterns patterns;
  std::string* carry;
  std::uint64_t count = 0;
};

// `count_matches` for several lists at once, reading the chunk once: each
// entry's `count` is set as `count_matches` would give it for that list.
void count_matches_each(std::string_view chunk, std::span<PatternCount> lists);
// The same, comparing the patterns only at `starts`, ascending positions of
// the chunk found by the caller, which include every position where some
// pattern begins a match in the chunk.
void count_matches_each(std::string_view chunk, std::span<PatternCount> lists,
                        std::span<const std::size_t> starts);

}  // namespace terminal_queries::reports
