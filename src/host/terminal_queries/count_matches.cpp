// The chunk is read once for all lists: when every pattern begins with the
// same byte (ESC, for the terminal queries), the positions where some pattern
// may start are found sixteen at a time by their first three bytes
// (candidates.hpp) and, near the end, with memchr; else through a table of
// first bytes. Only where the next two bytes fit some pattern are the
// patterns compared. The boundary is handled apart, per list,
// against the few carried bytes.
#include "host/terminal_queries/count_matches.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "host/terminal_queries/candidates.hpp"

namespace terminal_queries::reports {

namespace {

// The one byte every pattern starts with, or -1 when they differ.
int common_first_byte(std::span<PatternCount> lists) {
  int first = -1;
  for (const PatternCount& list : lists) {
    for (std::string_view pattern : list.patterns) {
      const int byte = static_cast<unsigned char>(pattern[0]);
      if (first == -1) first = byte;
      if (first != byte) return -1;
    }
  }
  return first;
}

// Whether `rest` begins with `pattern`. Nearly every ESC starts some other
// sequence, which the pattern's last byte already tells apart.
bool begins_with(std::string_view rest, std::string_view pattern) {
  const std::size_t n = pattern.size();
  return rest.size() >= n && rest[n - 1] == pattern[n - 1] &&
         std::memcmp(rest.data(), pattern.data(), n - 1) == 0;
}

// The bytes some pattern has second and third: at most ESCs the next two
// bytes already rule every pattern out (a colour or a cursor movement), so
// the patterns are compared only where they might match. A position whose
// second or third byte is missing is compared in full.
struct NextBytes {
  std::array<bool, 256> second{};
  std::array<bool, 256> third{};
  bool filter_second = true;
  bool filter_third = true;

  explicit NextBytes(std::span<PatternCount> lists) {
    for (const PatternCount& list : lists) {
      for (std::string_view pattern : list.patterns) {
        if (pattern.size() < 2) filter_second = false;
        if (pattern.size() < 3) filter_third = false;
        if (pattern.size() >= 2) second[static_cast<unsigned char>(pattern[1])] = true;
        if (pattern.size() >= 3) third[static_cast<unsigned char>(pattern[2])] = true;
      }
    }
  }

  bool rule_out(std::string_view rest) const {
    if (filter_second && rest.size() >= 2 && !second[static_cast<unsigned char>(rest[1])]) {
      return true;
    }
    return filter_third && rest.size() >= 3 && !third[static_cast<unsigned char>(rest[2])];
  }
};

// The first bytes of every pattern for the search that reads many positions
// at once; none when some pattern is too short for it.
std::optional<QueryStarts> query_starts(int first, const NextBytes& next,
                                        std::span<PatternCount> lists) {
  if (!next.filter_second || !next.filter_third) return std::nullopt;
  QueryStarts starts;
  starts.first = static_cast<char>(first);
  for (const PatternCount& list : lists) {
    for (std::string_view pattern : list.patterns) starts.add(pattern);
  }
  return starts;
}

// Every pattern of every list, reached by its third byte: at a position
// whose three bytes are known only the patterns with that third byte can
// match. For lists of at most 32 patterns, all at least three bytes long.
struct ByThird {
  static constexpr std::size_t most = 32;
  struct Entry {
    std::string_view pattern;
    PatternCount* list = nullptr;
  };
  std::array<std::uint32_t, 256> entries{};  // bit k: entry k
  std::array<Entry, most> entry{};

  static std::optional<ByThird> of(std::span<PatternCount> lists) {
    ByThird by;
    std::size_t count = 0;
    for (PatternCount& list : lists) {
      for (std::string_view pattern : list.patterns) {
        if (pattern.size() < 3 || count == most) return std::nullopt;
        by.entry[count] = {pattern, &list};
        by.entries[static_cast<unsigned char>(pattern[2])] |= std::uint32_t{1} << count;
        ++count;
      }
    }
    return by;
  }

  // `count_at` for a text of at least three bytes.
  void count_at(std::string_view rest) {
    for (std::uint32_t bits = entries[static_cast<unsigned char>(rest[2])]; bits != 0;
         bits &= bits - 1) {
      Entry& e = entry[static_cast<std::size_t>(__builtin_ctz(bits))];
      if (begins_with(rest, e.pattern)) ++e.list->count;
    }
  }
};

void count_at(std::string_view rest, std::span<PatternCount> lists) {
  for (PatternCount& list : lists) {
    for (std::string_view pattern : list.patterns) {
      if (begins_with(rest, pattern)) ++list.count;
    }
  }
}

// A match cut by the boundary: some non-empty head of the pattern ends the
// carry and the rest of it begins the chunk. One per pattern at most.
bool matches_across(std::string_view carry, std::string_view chunk, std::string_view pattern) {
  // Every head begins with the pattern's first byte: after plain text the
  // carry holds none.
  if (carry.find(pattern[0]) == std::string_view::npos) return false;
  const std::size_t most = std::min(carry.size(), pattern.size() - 1);
  for (std::size_t head = 1; head <= most; ++head) {
    if (carry.ends_with(pattern.substr(0, head)) && chunk.starts_with(pattern.substr(head))) {
      return true;
    }
  }
  return false;
}

void keep_tail(std::string& carry, std::string_view chunk, std::size_t keep) {
  if (chunk.size() >= keep) {
    carry.assign(chunk.substr(chunk.size() - keep));
    return;
  }
  carry.append(chunk);
  if (carry.size() > keep) carry.erase(0, carry.size() - keep);
}

// The matches cut by the boundary, added to the counts; then the carries
// move on past the chunk.
void count_across(std::string_view chunk, std::span<PatternCount> lists) {
  for (PatternCount& list : lists) {
    std::size_t longest = 0;
    for (std::string_view pattern : list.patterns) {
      longest = std::max(longest, pattern.size());
      if (matches_across(*list.carry, chunk, pattern)) ++list.count;
    }
    keep_tail(*list.carry, chunk, longest == 0 ? 0 : longest - 1);
  }
}

}  // namespace

void count_matches_each(std::string_view chunk, std::span<PatternCount> lists) {
  for (PatternCount& list : lists) list.count = 0;

  const int first = common_first_byte(lists);
  const NextBytes next(lists);
  if (first >= 0) {
    std::size_t read = 0;
    auto starts = query_starts(first, next, lists);
    auto by_third = ByThird::of(lists);
    if (starts && by_third) {
      read = for_each_query_start(chunk, 0, *starts,
                                  [&](std::size_t at) { by_third->count_at(chunk.substr(at)); });
    }
    const char* const begin = chunk.data();
    const char* const end = begin + chunk.size();
    for (const char* p = begin + read; p < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      const std::string_view rest = chunk.substr(static_cast<std::size_t>(p - begin));
      if (!next.rule_out(rest)) count_at(rest, lists);
    }
  } else {
    std::array<bool, 256> starts{};
    for (const PatternCount& list : lists) {
      for (std::string_view pattern : list.patterns) {
        starts[static_cast<unsigned char>(pattern[0])] = true;
      }
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (!starts[static_cast<unsigned char>(chunk[i])]) continue;
      const std::string_view rest = chunk.substr(i);
      if (!next.rule_out(rest)) count_at(rest, lists);
    }
  }

  count_across(chunk, lists);
}

void count_matches_each(std::string_view chunk, std::span<PatternCount> lists,
                        std::span<const std::size_t> starts) {
  for (PatternCount& list : lists) list.count = 0;
  // Plain text has no starts: its table is not worth making.
  std::optional<ByThird> by_third;
  if (!starts.empty()) by_third = ByThird::of(lists);
  for (const std::size_t at : starts) {
    const std::string_view rest = chunk.substr(at);
    if (by_third && rest.size() >= 3) {
      by_third->count_at(rest);
    } else {
      count_at(rest, lists);
    }
  }
  count_across(chunk, lists);
}

std::uint64_t count_matches(std::string& carry, std::string_view chunk, Patterns patterns) {
  PatternCount list{patterns, &carry};
  count_matches_each(chunk, std::span(&list, 1));
  return list.count;
}

}  // namespace terminal_queries::reports
