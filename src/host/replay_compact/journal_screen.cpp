#include "host/replay_compact/journal_screen.hpp"

#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact::journal_screen {

std::vector<Piece> compact(std::string_view text, std::uint64_t prefix_len,
                           std::span<const grid_epochs::Stretch> runs) {
  std::vector<replay_compact::GridAt> grids;
  grids.reserve(runs.size());
  for (const grid_epochs::Stretch& run : runs) {
    grids.push_back({grids.empty() ? 0 : run.start, run.cols, run.rows});
  }
  replay_compact::Options options;
  options.full = true;
  options.insert_mode = false;
  options.charset = true;
  std::vector<replay_compact::Range> ranges =
      replay_compact::droppable_ranges(text, prefix_len, 0, grids, options);

  std::vector<Piece> pieces;
  for (const grid_epochs::Stretch& run : runs) {
    std::string kept = replay_compact::keep_outside(text, run.start, run.end, ranges);
    if (!pieces.empty() && pieces.back().cols == run.cols && pieces.back().rows == run.rows) {
      pieces.back().text += kept;
    } else {
      pieces.push_back({std::move(kept), run.cols, run.rows});
    }
  }
  return pieces;
}

}  // namespace replay_compact::journal_screen
