// All of a session's terminal-query state in one place: the counters the
// input path matches viewers' answers against, and the scan for the queries
// the host answers itself.
#pragma once

#include "host/terminal_queries/host_reply_scan.hpp"
#include "host/terminal_queries/query_counters.hpp"

namespace terminal_queries {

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

  friend bool operator==(const SessionQueries&, const SessionQueries&) = default;
};

}  // namespace terminal_queries
