/*
 * Keeps, for each query kind, how many queries still wait for an answer. Every chunk takes one
 * path: stale counts are dropped, the pattern lists are matched against carry and chunk, then
 * nonzero counts are added and stamped with the time. The two `note_queries` forms differ only in
 * whether the matcher is told where to look. Chunks must come in stream order, because the carries
 * join each to the next.
 */
#include "host/terminal_queries/query_counters.hpp"

#include <limits>

#include "host/terminal_queries/count_matches.hpp"

namespace terminal_queries {

namespace {

// The sequences that ask each kind, whatever the form viewers answer with.
constexpr std::string_view cursor_position_queries[] = {"\x1b[6n", "\x1b[?6n"};
constexpr std::string_view device_attributes_queries[] = {
    "\x1b[c", "\x1b[0c", "\x1b[>c", "\x1b[>0c", "\x1b[=c", "\x1b[=0c",
};
// These end at the "?", so a query counts whichever terminator follows it.
constexpr std::string_view color_queries[] = {"\x1b]10;?", "\x1b]11;?", "\x1b]12;?"};
constexpr std::string_view color_scheme_queries[] = {"\x1b[?996n"};
constexpr std::string_view kitty_keyboard_queries[] = {"\x1b[?u"};

struct KindRow {
  std::string_view name;
  reports::Patterns patterns;
};

// Indexed by QueryKind.
constexpr KindRow kind_rows[query_kinds] = {
    {"CursorPosition", cursor_position_queries},
    {"DeviceAttributes", device_attributes_queries},
    {"Color", color_queries},
    {"ColorScheme", color_scheme_queries},
    {"KittyKeyboard", kitty_keyboard_queries},
};

}  // namespace

std::string_view name(QueryKind kind) {
  return kind_rows[static_cast<std::size_t>(kind)].name;
}

// A kind has one time for all its pending queries, so a newer query keeps older ones alive too. At
// exactly two seconds the count is dropped: last asked at 10 s, it is forgotten by a call at 12 s.
std::array<std::uint64_t, query_kinds> QueryClock::expire_stale(Instant now) {
  std::array<std::uint64_t, query_kinds> forgotten{};
  for (std::size_t kind = 0; kind < query_kinds; ++kind) {
    if (!last_query[kind] || now - *last_query[kind] < stale_after) continue;
    last_query[kind].reset();
    forgotten[kind] = pending[kind];
    pending[kind] = 0;
  }
  return forgotten;
}

namespace {

// Counts with `count` (the chunk's matches of every kind's patterns, into
// the lists), then adds the counts.
template <class Count>
std::array<std::uint64_t, query_kinds> note_with(QueryCounters& counters, Instant now,
                                                 Count count) {
  // Must precede the counting: a new query renews the kind's time, which would keep an already
  // stale count alive.
  std::array<std::uint64_t, query_kinds> forgotten = counters.clock.expire_stale(now);
  std::array<reports::PatternCount, query_kinds> lists;
  for (std::size_t kind = 0; kind < query_kinds; ++kind) {
    // The entry points at the session's own carry, so matching updates it in place for the next
    // chunk.
    lists[kind] = {kind_rows[kind].patterns, &counters.carries[kind]};
  }
  count(std::span(lists));
  for (std::size_t kind = 0; kind < query_kinds; ++kind) {
    const std::uint64_t count = lists[kind].count;
    // Leaves the time alone, so output without queries does not postpone the forgetting.
    if (count == 0) continue;
    std::uint64_t& pending = counters.clock.pending[kind];
    // Compared with the room left, since the sum itself could wrap: one below the maximum, a count
    // of 3 exceeds the room of 1 and gives the maximum.
    pending = count > std::numeric_limits<std::uint64_t>::max() - pending
                  ? std::numeric_limits<std::uint64_t>::max()
                  : pending + count;
    counters.clock.last_query[kind] = now;
  }
  return forgotten;
}

}  // namespace

std::array<std::uint64_t, query_kinds> note_queries(QueryCounters& counters, std::string_view chunk,
                                                    Instant now) {
  return note_with(counters, now, [&](std::span<reports::PatternCount> lists) {
    reports::count_matches_each(chunk, lists);
  });
}

std::array<std::uint64_t, query_kinds> note_queries(QueryCounters& counters, std::string_view chunk,
                                                    Instant now,
                                                    std::span<const std::size_t> starts) {
  return note_with(counters, now, [&](std::span<reports::PatternCount> lists) {
    reports::count_matches_each(chunk, lists, starts);
  });
}

const QueryStarts& counted_query_starts() {
  // Built from `kind_rows`, so a pattern added there is also let through here.
  static constexpr QueryStarts starts = [] {
    QueryStarts made;
    made.first = kind_rows[0].patterns[0][0];
    for (const KindRow& row : kind_rows) {
      for (const std::string_view pattern : row.patterns) made.add(pattern);
    }
    return made;
  }();
  return starts;
}

}  // namespace terminal_queries
