// A session's output history: the most recent output text with the grid
// sizes it was written at, the modes of the text already dropped, and two
// inline views. A plain value, touched under its session's lock.
//
// (A minimal form: the full module with its inline views and compaction
// replaces this file.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/grid_epochs/grid_epochs.hpp"
#include "shared/journal_modes/journal_modes.hpp"

namespace history {

struct Segment {
  std::string text;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

struct InlineView {
  journal_modes::JournalModes journal;
  std::vector<Segment> segments;
  std::uint64_t start = 0;
};

// One run of `text` written at one grid size.
struct GridRun {
  std::string_view text;
  std::uint16_t cols;
  std::uint16_t rows;
};

// Cuts `text`, whose first byte is stream offset `start`, into runs of one
// grid size by `grids`; borders move forward to character starts. The last
// run always carries the size in force at the end (an empty run when needed).
std::vector<GridRun> grid_runs(std::string_view text, std::uint64_t start,
                               std::span<const grid_epochs::GridEpoch> grids,
                               std::uint16_t default_cols = 120, std::uint16_t default_rows = 30);

struct History {
  std::string text;
  std::vector<grid_epochs::GridEpoch> grids;
  journal_modes::JournalModes journal;
  std::vector<Segment> segments;
  std::array<InlineView, 2> views;

  // Keeps at most `cap` bytes of text; `output_offset` is the stream offset
  // just after the text.
  void cap(std::size_t cap, std::uint64_t output_offset);
  // Drops the text before stream offset `position`; whether anything went.
  bool drop_before(std::uint64_t position);
  void cap_view(std::size_t which, std::size_t cap, std::uint64_t output_offset);

 private:
  std::uint64_t end_ = 0;  // the output offset the text ends at, as last told
};

// Keeps the last `n` bytes of `text`, cut at a character start.
void keep_tail(std::string& text, std::size_t n);

}  // namespace history
