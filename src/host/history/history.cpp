/*
 * Trims a session's output from the front and splits text into runs of one grid size. Cuts made by
 * cap and drop_before go through the journal before the bytes are erased, then the grid epochs are
 * trimmed to the new start. The text's first byte lies at end_ minus its size.
 */
#include "host/history/history.hpp"

#include <algorithm>

namespace history {
namespace {

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t char_start(std::string_view text, std::size_t at) {
  while (at < text.size() && continuation(text[at])) ++at;
  return std::min(at, text.size());
}

// Where a cut at `at` lands: the first ESC within 4 KiB after it, so a
// replay starts on a sequence, else the next character start. Looking
// further would let one escape after megabytes of plain text throw them all
// away.
std::size_t cut_point(std::string_view text, std::size_t at) {
  constexpr std::size_t esc_window = 4096;
  const std::size_t limit = std::min(text.size(), at + esc_window);
  // The substring starts at 0, so the found index is valid in the whole text.
  const auto esc = text.substr(0, limit).find('\x1b', at);
  if (esc != std::string_view::npos) return esc;
  return char_start(text, at);
}

}  // namespace

std::vector<GridRun> grid_runs(std::string_view text, std::uint64_t start,
                               std::span<const grid_epochs::GridEpoch> grids,
                               std::uint16_t default_cols, std::uint16_t default_rows) {
  std::vector<GridRun> runs;
  const std::size_t len = text.size();
  if (len == 0) return runs;
  std::uint16_t cols = default_cols, rows = default_rows;
  std::size_t i = 0;
  // An epoch exactly at start is left for the next loop, where a different size yields an empty
  // leading run. Offsets must ascend, or the subtraction there could wrap.
  for (; i < grids.size() && grids[i].offset < start; ++i) {
    cols = grids[i].cols;
    rows = grids[i].rows;
  }
  std::size_t previous = 0;
  for (; i < grids.size(); ++i) {
    const std::uint64_t relative = grids[i].offset - start;
    if (relative > len) break;
    // With 100 ASCII bytes from offset 1000 and one epoch of 80x24 at 1040, bytes 0 to 39 get the
    // default size and the rest 80x24.
    const std::size_t j = char_start(text, static_cast<std::size_t>(relative));
    const std::size_t k = char_start(text, previous);
    const bool same = grids[i].cols == cols && grids[i].rows == rows;
    if (!(same && k >= j)) {
      if (!same || j > k) runs.push_back({text.substr(k, j - std::min(j, k)), cols, rows});
      cols = grids[i].cols;
      rows = grids[i].rows;
    }
    previous = j;
  }
  if (previous < len) runs.push_back({text.substr(previous), cols, rows});
  // An epoch at the very end leaves no bytes for its size, so an empty run carries it.
  if (runs.empty() || runs.back().cols != cols || runs.back().rows != rows) {
    runs.push_back({text.substr(len), cols, rows});
  }
  return runs;
}

void History::cap(std::size_t cap, std::uint64_t output_offset) {
  // Set even when nothing is cut, since drop_before works out the text's start from it.
  end_ = output_offset;
  if (text.size() <= cap) return;
  const std::size_t cut = cut_point(text, text.size() - cap);
  // Must come before the erase, as the view points into text.
  journal.record(std::string_view(text).substr(0, cut));
  text.erase(0, cut);
  grid_epochs::trim(grids, output_offset - text.size());
}

bool History::drop_before(std::uint64_t position) {
  const std::uint64_t start = end_ >= text.size() ? end_ - text.size() : 0;
  if (position <= start) return false;
  // A position past the end is clamped, so the whole text goes.
  const std::size_t cut = char_start(
      text, static_cast<std::size_t>(std::min<std::uint64_t>(position - start, text.size())));
  if (cut == 0) return false;
  journal.record(std::string_view(text).substr(0, cut));
  text.erase(0, cut);
  grid_epochs::trim(grids, end_ - text.size());
  return true;
}

void History::cap_view(std::size_t which, std::size_t cap, std::uint64_t) {
  auto& view = views.at(which);
  std::size_t total = 0;
  for (const auto& segment : view.segments) total += segment.text.size();
  // Whole segments go, oldest first: sizes 60, 50 and 40 with a cap of 100 leave 50 and 40. A lone
  // segment over the cap goes too.
  while (total > cap && !view.segments.empty()) {
    total -= view.segments.front().text.size();
    view.segments.erase(view.segments.begin());
  }
}

void keep_tail(std::string& text, std::size_t n) {
  if (text.size() <= n) return;
  // With n of 1, a text of one two-byte character becomes empty.
  text.erase(0, char_start(text, text.size() - n));
}

}  // namespace history
