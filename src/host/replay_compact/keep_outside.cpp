// Cutting the droppable ranges out of one stretch of a replay.
#include <algorithm>
#include <cstring>

#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact {

namespace {

// Calls `keep(from, to)` for each stretch of [start, end) of a text of
// `size` bytes that no range covers, in order.
template <class Keep>
void for_each_outside(std::size_t size, std::uint64_t start, std::uint64_t end,
                      std::span<const Range> ranges, Keep keep) {
  end = std::min<std::uint64_t>(end, size);
  start = std::min(start, end);
  auto it = std::partition_point(ranges.begin(), ranges.end(),
                                 [&](const Range& r) { return r.end <= start; });
  std::uint64_t pos = start;
  for (; it != ranges.end() && it->start < end; ++it) {
    if (it->start > pos) keep(pos, it->start);
    pos = std::max(pos, std::min(it->end, end));
  }
  if (pos < end) keep(pos, end);
}

}  // namespace

std::string keep_outside(std::string_view text, std::uint64_t start, std::uint64_t end,
                         std::span<const Range> ranges) {
  std::string out;
  append_outside(out, text, start, end, ranges);
  return out;
}

void append_outside(std::string& out, std::string_view text, std::uint64_t start, std::uint64_t end,
                    std::span<const Range> ranges) {
  // Sized once: a piece is often most of a long list, and growing it by
  // doubling would copy it again and again.
  std::uint64_t kept = 0;
  for_each_outside(text.size(), start, end, ranges,
                   [&](std::uint64_t from, std::uint64_t to) { kept += to - from; });
  out.reserve(out.size() + static_cast<std::size_t>(kept));
  for_each_outside(text.size(), start, end, ranges, [&](std::uint64_t from, std::uint64_t to) {
    out.append(text.substr(from, to - from));
  });
}

void keep_outside_in_place(std::string& text, std::uint64_t end, std::span<const Range> ranges) {
  char* bytes = text.data();
  std::uint64_t kept = 0;
  for_each_outside(text.size(), 0, end, ranges, [&](std::uint64_t from, std::uint64_t to) {
    if (kept != from) std::memmove(bytes + kept, bytes + from, to - from);
    kept += to - from;
  });
  text.resize(static_cast<std::size_t>(kept));
}

}  // namespace replay_compact
