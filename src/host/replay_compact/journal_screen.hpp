// Compaction of an output history kept as stretches of one grid size each:
// the history capping hands over the text with its restored-modes prefix and
// gets back the kept text, still cut by size.
//
// Pure function; any thread may call it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/grid_epochs/grid_epochs.hpp"

namespace replay_compact::journal_screen {

// Kept text written for one grid size.
struct Piece {
  std::string text;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const Piece&, const Piece&) = default;
};

// Compacts `text`, whose first `prefix_len` bytes are its restored-modes
// prefix and which `runs` cover in order, as the whole history of a fresh
// terminal. Consecutive runs of one size come out as one piece; a run of a
// new size starts a piece even when none of its text is kept.
std::vector<Piece> compact(std::string_view text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs);

}  // namespace replay_compact::journal_screen
