/*
 * Keeps a list of grid sizes ordered by stream offset and derives from it the lists that describe
 * a later part of the output. The lookup of the size in force relies on the order that push's
 * callers maintain.
 */
#include "shared/grid_epochs/grid_epochs.hpp"

#include <algorithm>

namespace grid_epochs {

namespace {

// The last epoch whose offset is at most `offset`, searched from the end
// (lists are short, and the interesting epochs are the recent ones).
List::const_iterator in_force(const List& list, std::uint64_t offset) {
  for (auto it = list.end(); it != list.begin();) {
    --it;
    if (it->offset <= offset) return it;
  }
  return list.end();
}

}  // namespace

void push(List& list, GridEpoch epoch) {
  // With 80x24 at 0 and 100x30 at 100, pushing 80x24 at 100 removes the second entry, then adds
  // nothing because the first already has that size.
  if (!list.empty() && list.back().offset == epoch.offset) list.pop_back();
  if (list.empty() || list.back().cols != epoch.cols || list.back().rows != epoch.rows) {
    list.push_back(epoch);
  }
}

void trim(List& list, std::uint64_t base) {
  auto keep = in_force(list, base);
  if (keep == list.end()) return;
  list.erase(list.begin(), list.begin() + (keep - list.cbegin()));
}

List since(const List& list, std::uint64_t start, std::uint16_t default_cols,
           std::uint16_t default_rows) {
  GridEpoch first{0, default_cols, default_rows};
  auto current = in_force(list, start);
  if (current != list.end()) {
    first.cols = current->cols;
    first.rows = current->rows;
  }
  List result{first};
  for (const GridEpoch& epoch : list) {
    // Strictly greater, because an epoch exactly at start is already represented by first.
    if (epoch.offset > start) result.push_back(epoch);
  }
  return result;
}

List rebase_for_replay(const List& list, std::uint64_t base, std::uint64_t prefix_length) {
  if (list.empty()) return {};
  List result = since(list, base, list.front().cols, list.front().rows);
  for (GridEpoch& epoch : result) {
    // With base 1000 and a prefix of 50, an epoch at 1200 moves to 250. Every epoch after the
    // first lies beyond base, so the subtraction cannot wrap and only the first has offset 0.
    if (epoch.offset != 0) epoch.offset = epoch.offset - base + prefix_length;
  }
  return result;
}

}  // namespace grid_epochs
