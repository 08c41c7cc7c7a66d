// All of a session's terminal-query state in one place: the counters the
// input path matches viewers' answers against, and the scan for the queries
// the host answers itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/terminal_queries/host_reply_scan.hpp"
#include "host/terminal_queries/query_counters.hpp"

namespace terminal_queries {

// What one chunk did to the query state.
struct ChunkQueries {
  std::array<std::uint64_t, query_kinds> forgotten;  // as `note_queries` returns it
  HostReplies replies;
};

struct SessionQueries {
  QueryCounters counters;
  HostReplyScan reply_scan;

  // After old output was replayed into the session at start: its queries
  // were never asked of anyone now listening. The reply scan's journal, its
  // held-back sequence and its cursor mark keep following the output.
  void reset_queries() {
    counters = QueryCounters{};
    reply_scan.query_carry.clear();
  }

  // `note_queries(counters, counted, now)` and then
  // `reply_scan.scan(output, suppressed, marks)`. `counted` is the chunk as
  // the program wrote it, `output` as it joins the history (the same bytes
  // unless the handler inserted some); when they are the same text, one
  // search finds the places where a query may start for both. `escapes`
  // false says the chunk holds no ESC, so no query starts in it.
  ChunkQueries scan(std::string_view counted, std::string_view output, Instant now, bool suppressed,
                    const journal_modes::Marks& marks = {}, bool escapes = true);

  friend bool operator==(const SessionQueries& a, const SessionQueries& b) {
    return a.counters == b.counters && a.reply_scan == b.reply_scan;
  }

 private:
  // Where a query may start in the chunk being scanned; kept between chunks
  // only for its room.
  std::vector<std::size_t> starts_;
};

}  // namespace terminal_queries
