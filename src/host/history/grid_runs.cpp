// Cutting a stretch of output into runs of one grid size, by the grid epochs
// of the stream it came from.
#include <algorithm>

#include "host/history/history.hpp"

namespace history {

namespace {

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Appends [from, to) at the given size, joining it to the previous stretch
// when that has the same size.
void add(std::vector<grid_epochs::Stretch>& out, std::size_t from, std::size_t to,
         std::uint16_t cols, std::uint16_t rows) {
  if (from >= to) return;
  if (!out.empty() && out.back().cols == cols && out.back().rows == rows &&
      out.back().end == from) {
    out.back().end = to;
    return;
  }
  out.push_back({from, to, cols, rows});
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
                                                 std::uint16_t default_rows) {
  std::vector<grid_epochs::Stretch> out;
  if (text.empty()) return out;
  std::uint16_t cols = default_cols;
  std::uint16_t rows = default_rows;
  for (const grid_epochs::GridEpoch& epoch : grids) {
    if (epoch.offset <= start) {
      cols = epoch.cols;
      rows = epoch.rows;
    }
  }
  std::size_t from = 0;
  for (const grid_epochs::GridEpoch& epoch : grids) {
    if (epoch.offset <= start) continue;
    const std::uint64_t relative = epoch.offset - start;
    if (relative >= text.size()) continue;
    // A size change recorded inside a character applies from the next one.
    const std::size_t at = std::max(from, char_start(text, static_cast<std::size_t>(relative)));
    if (at >= text.size()) continue;
    add(out, from, at, cols, rows);
    from = at;
    cols = epoch.cols;
    rows = epoch.rows;
  }
  add(out, from, text.size(), cols, rows);
  return out;
}

std::vector<GridRun> grid_runs(std::string_view text, std::uint64_t start,
                               std::span<const grid_epochs::GridEpoch> grids,
                               std::uint16_t default_cols, std::uint16_t default_rows) {
  std::vector<GridRun> runs;
  for (const grid_epochs::Stretch& s :
       grid_stretches(text, start, grids, default_cols, default_rows)) {
    runs.push_back({text.substr(s.start, s.end - s.start), s.cols, s.rows, s.start});
  }
  return runs;
}

}  // namespace history
