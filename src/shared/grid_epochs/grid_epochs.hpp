// The grid sizes a session's output went through. Output bytes only make
// sense at the size they were written for, so every session keeps, beside its
// output, the list of sizes with the stream offset from which each was in
// force; replays cut their output into runs of one size with it.
//
// A list is a plain value owned by the session record that holds it and is
// touched only under that record's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace grid_epochs {

// The terminal size in force from byte `offset` of a session's output stream
// up to (not including) the next epoch's offset.
struct GridEpoch {
  std::uint64_t offset = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const GridEpoch&, const GridEpoch&) = default;
};

// A range [start, end) of a piece of output text written for one grid size.
struct Stretch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const Stretch&, const Stretch&) = default;
};

using List = std::vector<GridEpoch>;

// Appends a new size. Callers push with non-decreasing offsets; the list then
// keeps strictly increasing offsets and no two neighbours of equal size: a
// second size at the same offset replaces the first, and a size equal to the
// one in force adds nothing.
void push(List& list, GridEpoch epoch);

// Drops the epochs no longer needed once the output before `base` is gone.
// The epoch in force at `base` stays with its own (possibly lower) offset.
void trim(List& list, std::uint64_t base);

// The list describing the output from `start` on: an epoch at offset 0 with
// the size in force at `start` (or the default when none is), then every
// later epoch with its offset unchanged. Never empty.
List since(const List& list, std::uint64_t start, std::uint16_t default_cols,
           std::uint16_t default_rows);

// The list that goes with a replay made of a `prefix_length`-byte text
// followed by the output from `base` on: `since` from `base` with the first
// epoch's size as default, every offset but the leading 0 moved to its place
// in the replay. Empty for an empty list.
List rebase_for_replay(const List& list, std::uint64_t base, std::uint64_t prefix_length);

}  // namespace grid_epochs
