// The terminal queries a session's programs asked and nobody answered yet.
// The output handler counts them in each chunk (`note_queries`); the input
// path lets through that many answers from viewers and drops the others as
// stale or duplicate (several viewers each answer the same query). A query
// left unanswered for two seconds is forgotten, so that a late answer typed
// or replayed much later does not reach the program as input.
//
// Lives in the session, guarded by the "desktop state" lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/terminal_queries/candidates.hpp"

namespace terminal_queries {

using Instant = std::chrono::steady_clock::time_point;

enum class QueryKind : std::uint8_t {
  cursor_position,
  device_attributes,
  color,
  color_scheme,
  kitty_keyboard,
};
inline constexpr std::size_t query_kinds = 5;

// The kind's name as log lines show it ("CursorPosition").
std::string_view name(QueryKind kind);

// Long enough for every viewer's terminal to answer over a slow link; short
// enough that an answer nobody asked for is not taken for an expected one.
inline constexpr std::chrono::seconds stale_after{2};

// Per kind: how many queries wait for an answer and when the last was seen.
struct QueryClock {
  std::array<std::uint64_t, query_kinds> pending{};
  std::array<std::optional<Instant>, query_kinds> last_query{};

  // For each kind whose last query is at least `stale_after` old: clears its
  // time and sets its pending count to 0. Returns the counts it dropped, per
  // kind (0 where nothing was dropped), for the caller's log line
  // "forgot {} unanswered {} queries".
  std::array<std::uint64_t, query_kinds> expire_stale(Instant now);

  friend bool operator==(const QueryClock&, const QueryClock&) = default;
};

// A session's query counters: the clock and, per kind, the last bytes of the
// previous chunk, so that a query cut by a chunk boundary is still counted.
struct QueryCounters {
  QueryClock clock;
  std::array<std::string, query_kinds> carries;  // each at most 6 bytes

  friend bool operator==(const QueryCounters&, const QueryCounters&) = default;
};

// Forgets stale queries (see `QueryClock::expire_stale`, whose result it
// returns), then counts the queries of each kind in the chunk: the count is
// added to the kind's pending count (saturating) and the kind's time becomes
// `now` when it is not 0.
std::array<std::uint64_t, query_kinds> note_queries(QueryCounters& counters, std::string_view chunk,
                                                    Instant now);
// The same, comparing the queries only at `starts`: ascending positions of
// the chunk that include every place `counted_query_starts` lets through
// (see `find_query_starts`).
std::array<std::uint64_t, query_kinds> note_queries(QueryCounters& counters, std::string_view chunk,
                                                    Instant now,
                                                    std::span<const std::size_t> starts);

// The first three bytes of the counted queries.
const QueryStarts& counted_query_starts();

}  // namespace terminal_queries
