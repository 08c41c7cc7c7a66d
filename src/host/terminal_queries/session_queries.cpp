#include "host/terminal_queries/session_queries.hpp"

namespace terminal_queries {

namespace {

// The room for query starts kept between chunks: one per two bytes of a
// consumer's batch, far more than ordinary output has.
constexpr std::size_t kept_starts = 4096;

// A place where a counted or an answered query may start.
const QueryStarts& any_query_starts() {
  static const QueryStarts starts = [] {
    const QueryStarts& counted = counted_query_starts();
    const QueryStarts& answered = answered_query_starts();
    QueryStarts joined = counted;
    joined.join(answered);
    return joined;
  }();
  return starts;
}

}  // namespace

ChunkQueries SessionQueries::scan(std::string_view counted, std::string_view output, Instant now,
                                  bool suppressed, const journal_modes::Marks& marks,
                                  bool escapes) {
  if (counted.data() != output.data() || counted.size() != output.size() ||
      counted_query_starts().first != answered_query_starts().first) {
    ChunkQueries done{note_queries(counters, counted, now), {}};
    done.replies = reply_scan.scan(output, suppressed, marks);
    return done;
  }
  starts_.clear();
  // Every query begins with ESC.
  if (escapes || any_query_starts().first != '\x1b') {
    find_query_starts(output, any_query_starts(), starts_);
  }
  ChunkQueries done{note_queries(counters, counted, now, starts_), {}};
  done.replies = reply_scan.scan(output, suppressed, marks, starts_, escapes);
  // A chunk thick with escapes (a large replay) lets its room go.
  if (starts_.capacity() > kept_starts) starts_ = {};
  return done;
}

}  // namespace terminal_queries
