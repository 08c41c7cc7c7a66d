// Cutting a stretch of output into runs of one grid size, by the grid epochs
// of the stream it came from.
#include <algorithm>

#include "host/history/history.hpp"

namespace history {

namespace {

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::size_t char_start(std::string_view text, std::size_t position) {
  for (int step = 0; step < 3 && position < text.size() && is_continuation(text[position]);
       ++step) {
    ++position;
  }
  return std::min(position, text.size());
}

std::vector<grid_epochs::Stretch> grid_stretches(std::string_view text, std::uint64_t start,
                                                 std::span<const grid_epochs::GridEpoch> grids,
                                                 std::uint16_t default_cols,
                                                 std::uint16_t default_rows,
                                                 Boundaries boundaries) {
  std::vector<grid_epochs::Stretch> out;
  const std::size_t len = text.size();
  if (len == 0) return out;
  auto at = [&](std::size_t position) {
    position = std::min(position, len);
    return boundaries == Boundaries::characters ? char_start(text, position) : position;
  };
  std::uint16_t cols = default_cols;
  std::uint16_t rows = default_rows;
  std::size_t i = 0;
  for (; i < grids.size() && grids[i].offset < start; ++i) {
    cols = grids[i].cols;
    rows = grids[i].rows;
  }
  std::size_t previous = 0;
  for (; i < grids.size(); ++i) {
    const std::uint64_t relative = grids[i].offset - start;
    if (relative > len) break;
    const std::size_t k = at(previous);
    const std::size_t j = std::max(k, at(static_cast<std::size_t>(relative)));
    const bool same = grids[i].cols == cols && grids[i].rows == rows;
    // An epoch at the very front with another size still gets its run, an
    // empty one, so the replay's prefix is drawn at the size it was written
    // for.
    if (!same || j > k) out.push_back({k, j, cols, rows});
    cols = grids[i].cols;
    rows = grids[i].rows;
    previous = j;
  }
  if (previous < len) out.push_back({previous, len, cols, rows});
  // The last run always carries the size in force at the end.
  if (out.empty() || out.back().cols != cols || out.back().rows != rows) {
    out.push_back({len, len, cols, rows});
  }
  return out;
}

std::vector<GridRun> grid_runs(std::string_view text, std::uint64_t start,
                               std::span<const grid_epochs::GridEpoch> grids,
                               std::uint16_t default_cols, std::uint16_t default_rows,
                               Boundaries boundaries) {
  std::vector<GridRun> runs;
  for (const grid_epochs::Stretch& s :
       grid_stretches(text, start, grids, default_cols, default_rows, boundaries)) {
    runs.push_back({text.substr(s.start, s.end - s.start), s.cols, s.rows, s.start});
  }
  return runs;
}

}  // namespace history
