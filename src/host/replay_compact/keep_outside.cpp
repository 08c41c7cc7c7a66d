// Cutting the droppable ranges out of one stretch of a replay.
#include <algorithm>

#include "host/replay_compact/replay_compact.hpp"

namespace replay_compact {

std::string keep_outside(std::string_view text, std::uint64_t start, std::uint64_t end,
                         std::span<const Range> ranges) {
  std::string out;
  append_outside(out, text, start, end, ranges);
  return out;
}

void append_outside(std::string& out, std::string_view text, std::uint64_t start, std::uint64_t end,
                    std::span<const Range> ranges) {
  end = std::min<std::uint64_t>(end, text.size());
  start = std::min(start, end);
  const auto first = std::partition_point(ranges.begin(), ranges.end(),
                                          [&](const Range& r) { return r.end <= start; });
  // Sized once: a piece is often most of a long list, and growing it by
  // doubling would copy it again and again.
  std::uint64_t pos = start;
  std::uint64_t kept = 0;
  for (auto it = first; it != ranges.end() && it->start < end; ++it) {
    if (it->start > pos) kept += it->start - pos;
    pos = std::max(pos, std::min(it->end, end));
  }
  if (pos < end) kept += end - pos;
  out.reserve(out.size() + static_cast<std::size_t>(kept));
  pos = start;
  for (auto it = first; it != ranges.end() && it->start < end; ++it) {
    if (it->start > pos) out.append(text.substr(pos, it->start - pos));
    pos = std::max(pos, std::min(it->end, end));
  }
  if (pos < end) out.append(text.substr(pos, end - pos));
}

}  // namespace replay_compact
