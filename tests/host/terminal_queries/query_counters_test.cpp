/*
 * Checks the counts of terminal queries still waiting for an answer, kept per kind with the time
 * each kind was last asked. note_queries first drops kinds left waiting too long and returns how
 * many it forgot, then adds the queries the chunk completes; a query cut at the chunk's end waits
 * in the counters for the next call. SessionQueries holds these counters beside a HostReplyScan,
 * and its scan does the work of both in one call. The last test compares that call with the two
 * separate steps. Times are passed in, so nothing here waits on a real clock.
 */
#include "host/terminal_queries/query_counters.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "host/terminal_queries/esc_text.hpp"
#include "host/terminal_queries/session_queries.hpp"

namespace terminal_queries {
namespace {

using namespace std::chrono_literals;
using test::esc;

// A fixed time well past the clock's epoch; the tests move forward by adding to it.
const Instant t0 = Instant{} + 1000h;

std::uint64_t pending(const QueryCounters& counters, QueryKind kind) {
  return counters.clock.pending[static_cast<std::size_t>(kind)];
}

// Empty when no query of this kind is being timed.
std::optional<Instant> last_query(const QueryCounters& counters, QueryKind kind) {
  return counters.clock.last_query[static_cast<std::size_t>(kind)];
}

TEST(NoteQueries, CountsEachKindOfQuery) {
  struct Case {
    std::string_view output;
    std::array<std::uint64_t, query_kinds> counts;  // in QueryKind order
  };
  // Counting takes in more than the host answers: "^[?6n" and the "^[=c" forms count here although
  // HostReplyScan does not report them. Colour 13 and "^[?1u", which has the form of a reply, do
  // not count.
  const Case cases[] = {
      {"^[6n ^[?6n", {2, 0, 0, 0, 0}},
      {"^[c^[0c^[>c^[>0c^[=c^[=0c", {0, 6, 0, 0, 0}},
      {"^]10;?\a^]11;?^\\^]12;?\a^]13;?\a", {0, 0, 3, 0, 0}},
      {"^[?996n", {0, 0, 0, 1, 0}},
      {"^[?u ^[?1u", {0, 0, 0, 0, 1}},
      {"^[5n ^[1c ^]10;rgb:0/0/0\a plain", {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::string text = esc(c.output);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      QueryCounters counters;
      note_queries(counters, text.substr(0, cut), t0);
      note_queries(counters, text.substr(cut), t0);
      for (std::size_t kind = 0; kind < query_kinds; ++kind) {
        const auto k = static_cast<QueryKind>(kind);
        ASSERT_EQ(pending(counters, k), c.counts[kind])
            << c.output << " " << name(k) << " cut at " << cut;
        // A kind has a time exactly when it has a count, so a stray time without a query fails as
        // well.
        ASSERT_EQ(last_query(counters, k).has_value(), c.counts[kind] != 0) << c.output;
      }
    }
  }
}

TEST(NoteQueries, ACursorQueryCutAfterItsDigitIsCountedOnce) {
  QueryCounters counters;
  note_queries(counters, esc("prompt ^[6"), t0);
  EXPECT_EQ(pending(counters, QueryKind::cursor_position), 0u);
  EXPECT_FALSE(last_query(counters, QueryKind::cursor_position));
  note_queries(counters, "n", t0 + 1ms);
  EXPECT_EQ(pending(counters, QueryKind::cursor_position), 1u);
  // The time is that of the chunk which completed the query, not of the one where it began.
  EXPECT_EQ(last_query(counters, QueryKind::cursor_position), t0 + 1ms);
}

TEST(NoteQueries, AddsToPendingQueriesAndSaturates) {
  QueryCounters counters;
  note_queries(counters, esc("^[c"), t0);
  // One second is short of the limit, so the earlier query is kept and 1 + 2 gives 3.
  note_queries(counters, esc("^[c^[c"), t0 + 1s);
  EXPECT_EQ(pending(counters, QueryKind::device_attributes), 3u);
  EXPECT_EQ(last_query(counters, QueryKind::device_attributes), t0 + 1s);

  // Adding three would wrap an unsigned 64-bit count round to 1; it must stop at the maximum
  // instead. This kind has no time yet, so the large count is not forgotten before the addition.
  counters.clock.pending[0] = std::numeric_limits<std::uint64_t>::max() - 1;
  note_queries(counters, esc("^[6n^[6n^[6n"), t0 + 1s);
  EXPECT_EQ(pending(counters, QueryKind::cursor_position),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(NoteQueries, ForgetsQueriesLeftUnansweredForTwoSecondsFirst) {
  QueryCounters counters;
  note_queries(counters, esc("^[6n^[6n"), t0);
  note_queries(counters, esc("^[?u"), t0 + 1s);

  // At 1999 ms the queries are kept and at exactly 2 s they are forgotten, so the limit itself
  // counts as stale.
  auto forgotten = note_queries(counters, "", t0 + 1999ms);
  EXPECT_EQ(forgotten, (std::array<std::uint64_t, query_kinds>{}));
  EXPECT_EQ(pending(counters, QueryKind::cursor_position), 2u);

  // The stale kind is forgotten before the chunk's own queries are counted.
  forgotten = note_queries(counters, esc("^[6n"), t0 + 2s);
  EXPECT_EQ(forgotten, (std::array<std::uint64_t, query_kinds>{2, 0, 0, 0, 0}));
  EXPECT_EQ(pending(counters, QueryKind::cursor_position), 1u);
  EXPECT_EQ(last_query(counters, QueryKind::cursor_position), t0 + 2s);
  // Each kind ages by itself: the keyboard query came a second later and is only one second old
  // here.
  EXPECT_EQ(pending(counters, QueryKind::kitty_keyboard), 1u);
}

TEST(QueryClock, ClearsTheTimeOfAnAnsweredKindWithoutReportingIt) {
  QueryClock clock;
  clock.last_query[2] = t0;  // asked, and answered since (count back at 0)
  // The returned counts come from pending, which is 0 for this kind, so nothing is reported
  // although the old time is cleared.
  EXPECT_EQ(clock.expire_stale(t0 + 5s), (std::array<std::uint64_t, query_kinds>{}));
  EXPECT_FALSE(clock.last_query[2]);
}

TEST(QueryKindNames, AsLogLinesShowThem) {
  EXPECT_EQ(name(QueryKind::cursor_position), "CursorPosition");
  EXPECT_EQ(name(QueryKind::device_attributes), "DeviceAttributes");
  EXPECT_EQ(name(QueryKind::color), "Color");
  EXPECT_EQ(name(QueryKind::color_scheme), "ColorScheme");
  EXPECT_EQ(name(QueryKind::kitty_keyboard), "KittyKeyboard");
}

TEST(SessionQueries, ResetAfterAReplayStartsTheCountersFromZeroAndKeepsTheJournal) {
  SessionQueries queries;
  note_queries(queries.counters, esc("^[?1049h^[6n^]11;?"), t0);
  queries.reply_scan.scan(esc("^[?1049h^[6n^]11;?"), true);
  // Makes sure the unfinished colour query really was carried; otherwise the check after the reset
  // would prove nothing.
  ASSERT_FALSE(queries.reply_scan.query_carry.empty());

  // Clears the query carry too, or a terminator at the start of new output could complete a colour
  // query from the replay. The journal stays because it describes the screen the replay left
  // behind.
  queries.reset_queries();
  EXPECT_EQ(queries.counters, QueryCounters{});
  EXPECT_TRUE(queries.reply_scan.query_carry.empty());
  EXPECT_TRUE(queries.reply_scan.journal.alt_screen_on());
}

// One search of a chunk serves both readers: the counts, the answers and
// the state they leave are those of counting and then scanning, wherever
// the output is cut, at any distance from the chunk's end (where the search
// reads byte by byte), and when the history's text has bytes the handler
// inserted in front of the program's; also when told which chunks hold no
// ESC, which are then not searched, a query cut before them included.
TEST(SessionQueries, OneSearchCountsAndFindsAsTheTwoReadingsDo) {
  const std::string_view outputs[] = {
      "^[6n^[?6n^[c^[0c^[>c^[>0c^[=c^[=0c^]10;?\a^]11;?^\\^]12;?\a^[?996n^[?u",
      "^[01;31merror^[m^[K ^[0m^[1c^[?1049h^[?u^]13;?\a^[6",
      "^[[6n^^[c^[>^[>0c^]1^]11;?",
  };
  // The last one is itself a query: it is in the text scanned for answers but not in the chunk
  // that is counted, so counts and answers must come from different bytes.
  const std::string_view inserted[] = {"", "\x1b[?1049h", "\x1b[6n"};
  for (const std::string_view output : outputs) {
    for (const std::string_view insert : inserted) {
      const std::string text = esc(output);
      for (std::size_t pad = 0; pad < 40; ++pad) {
        // The step grows from 1 to 5 with the pad, which keeps the number of runs down; a pad
        // divisible by 5 still tries each cut.
        for (std::size_t cut = 0; cut <= text.size(); cut += 1 + pad % 5) {
          const std::string counted[] = {std::string(pad, 'a') + text.substr(0, cut),
                                         text.substr(cut)};
          SessionQueries apart;
          SessionQueries shared;
          SessionQueries told;
          for (const std::string& chunk : counted) {
            const std::string written = std::string(insert) + chunk;
            // Without inserted bytes both arguments view the same memory, as when the history's
            // text is the chunk itself; otherwise joined views written, which lives until the end
            // of the loop body.
            const std::string_view joined = insert.empty() ? std::string_view(chunk) : written;
            // The reference result: count the chunk, then scan the joined text, in two separate
            // searches.
            const auto forgotten = note_queries(apart.counters, chunk, t0);
            const HostReplies replies = apart.reply_scan.scan(joined, false);
            const ChunkQueries both = shared.scan(chunk, joined, t0, false);
            ASSERT_EQ(both.forgotten, forgotten);
            ASSERT_EQ(both.replies.queries, replies.queries) << output << " cut at " << cut;
            ASSERT_EQ(both.replies.keyboard_flags, replies.keyboard_flags);
            ASSERT_EQ(shared, apart) << output << " pad " << pad << " cut at " << cut;
            // Looked for in joined, not chunk, since the inserted bytes may hold the sole ESC.
            const bool escapes = joined.find('\x1b') != std::string_view::npos;
            const ChunkQueries plain = told.scan(chunk, joined, t0, false, {}, escapes);
            ASSERT_EQ(plain.replies.queries, replies.queries) << output << " cut at " << cut;
            ASSERT_EQ(plain.forgotten, forgotten);
            ASSERT_EQ(told, apart) << output << " pad " << pad << " cut at " << cut;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace terminal_queries
