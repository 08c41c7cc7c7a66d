/*
 * Checks the scanner that finds the queries the host answers in terminal output arriving in
 * chunks. A HostReplyScan keeps state between calls: query_carry for a query cut at a chunk's end,
 * journal_carry for an unfinished sequence the journal has not yet read, the journal of terminal
 * modes, and cursor_moved. Each scan returns the queries with their offsets, and the keyboard
 * flags that go with them. Many tests cut one text at each position and compare the results, often
 * the whole state too, with those of another scanner.
 */
#include "host/terminal_queries/host_reply_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal_queries/esc_text.hpp"

namespace terminal_queries {
namespace {

using test::esc;

// A query without its offset. Offsets count from the start of a chunk, so they change with the
// cut, while kind and extra must not.
struct Found {
  ReplyKind kind;
  std::uint8_t extra;
  friend bool operator==(const Found&, const Found&) = default;
};

std::vector<Found> kinds(const std::vector<HostQuery>& queries) {
  std::vector<Found> out;
  for (const HostQuery& query : queries) out.push_back({query.kind, query.extra});
  return out;
}

// Feeds the chunks and gathers what each scan found, in order.
std::vector<Found> scan_all(HostReplyScan& scan, const std::vector<std::string>& chunks) {
  std::vector<Found> out;
  for (const std::string& chunk : chunks) {
    // kinds() returns a vector of its own, so the loop does not depend on the HostReplies
    // temporary that scan returned.
    for (const Found& found : kinds(scan.scan(chunk, false).queries)) out.push_back(found);
  }
  return out;
}

constexpr Found cursor{ReplyKind::cursor_position, 0};
constexpr Found primary{ReplyKind::primary_attributes, 0};
constexpr Found secondary{ReplyKind::secondary_attributes, 0};
constexpr Found keyboard{ReplyKind::keyboard_flags, 0};
constexpr Found scheme{ReplyKind::color_scheme, 0};
Found color(std::uint8_t number) {
  return {ReplyKind::color, number};
}

// Output without cursor movement at the start of a chunk finds the same
// queries, and leaves the same state, however it is cut into two chunks.
TEST(HostReplyScan, FindsTheQueriesItAnswersWhereverTheOutputIsCut) {
  struct Case {
    std::string_view output;
    std::vector<Found> found;
  };
  const Case cases[] = {
      {"^[6n", {cursor}},
      {"^[?6n", {}},  // counted for viewers' answers, never answered by the host
      {"^[c", {primary}},
      {"^[0c", {primary}},
      {"^[>c ^[>0c", {secondary, secondary}},
      {"^[=c ^[=0c ^[1c", {}},
      {"^[?u", {keyboard}},
      {"^]10;?\a^]11;?^\\^]12;?\a", {color(10), color(11), color(12)}},
      {"^]13;?\a ^]11;rgb:0/0/0\a", {}},
      {"^[?996n", {scheme}},
      {"$ ls^[6nout^^[c^[?996^[?996n", {cursor, primary, scheme}},
      {"^^[6n", {cursor}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::string text = esc(c.output);
    HostReplyScan whole;
    EXPECT_EQ(scan_all(whole, {text}), c.found) << c.output;
    // Cutting at 0 and at the full size adds an empty chunk, which must neither lose a carried
    // query nor find one twice.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      HostReplyScan split;
      ASSERT_EQ(scan_all(split, {text.substr(0, cut), text.substr(cut)}), c.found)
          << c.output << " cut at " << cut;
      // Compares the carries, the journal and cursor_moved as well, so a difference that has not
      // yet changed an answer still fails.
      ASSERT_EQ(split, whole) << c.output << " cut at " << cut;
    }
  }
}

// The journal that reads only the places another journal marked in each
// chunk (as the history's does) follows the output exactly as one that
// reads every byte, with sequences held back across the cuts.
TEST(HostReplyScan, ReadsTheJournalFromTheMarksWhereverTheOutputIsCut) {
  const std::string text =
      esc("^[?1049h^[>1u^(0ab\x0e^[01;31mx^[m^[?2004h^[?25l^[=2;1u^[u^[?1049l^[!p^[?1000h^[4h"
          "^)0^c^[?1002h^[?u^[6n^[?1049h^[>5u");
  for (std::size_t first = 0; first <= text.size(); ++first) {
    // Starting at first lets the middle chunk be empty, and with both cuts at an end two of the
    // three chunks are empty.
    for (std::size_t second = first; second <= text.size(); ++second) {
      HostReplyScan read;
      HostReplyScan marked;
      // One vector serves all three chunks; from, the chunk's start in the whole text, goes to
      // both record and scan so that they agree on what a mark's position means.
      std::vector<std::size_t> marks;
      journal_modes::JournalModes marking;
      // The first pair is spelled out to give the list its element type; the bare braces after it
      // could not supply one.
      for (auto [from, to] :
           {std::pair{std::size_t{0}, first}, {first, second}, {second, text.size()}}) {
        const std::string_view chunk = std::string_view(text).substr(from, to - from);
        // The marks for a chunk must be recorded before the marked scanner reads that chunk.
        marking.record(chunk, marks, from);
        const HostReplies by_bytes = read.scan(chunk, false);
        const HostReplies by_marks = marked.scan(chunk, false, {marks, to, from});
        ASSERT_EQ(by_marks.queries, by_bytes.queries) << first << " " << second;
        ASSERT_EQ(by_marks.keyboard_flags, by_bytes.keyboard_flags) << first << " " << second;
        // Compared after each chunk, so the failure names the earliest one where the two readings
        // part.
        ASSERT_EQ(marked, read) << first << " " << second << " after " << to;
      }
    }
  }
}

// A sequence with many parameters cut anywhere, a colour or insert mode,
// leaves the journal as the whole text does, read from every byte or from
// the marks.
TEST(HostReplyScan, FollowsLongSequencesCutAnywhere) {
  std::string ones, twos;
  // Each string is 40 bytes of parameters. With "^[" and "4h" around them the sequence has 44
  // bytes, still short enough to be held back whole when cut.
  for (int k = 0; k < 20; ++k) ones += "1;", twos += "2;";
  // Insert mode depends on the last parameter, 4, being reached after twenty others. The colour
  // sequences around "^[4h" must leave it on, and the last case is one 40-digit parameter, too
  // large for a 64-bit integer.
  const struct {
    std::string output;
    bool insert_mode;
  } cases[] = {
      {esc("^[") + ones + "4h", true},
      {esc("^[") + twos + esc("m^[4h^[") + ones + "m", true},
      {esc("^[4h^[") + ones + "4l", false},
      {esc("^[") + std::string(40, '3') + "m", false},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut <= c.output.size(); ++cut) {
      HostReplyScan read;
      HostReplyScan marked;
      std::vector<std::size_t> marks;
      journal_modes::JournalModes marking;
      for (auto [from, to] : {std::pair{std::size_t{0}, cut}, {cut, c.output.size()}}) {
        const std::string_view chunk = std::string_view(c.output).substr(from, to - from);
        marking.record(chunk, marks, from);
        read.scan(chunk, false);
        marked.scan(chunk, false, {marks, to, from});
      }
      ASSERT_EQ(read.journal.insert_mode, c.insert_mode) << c.output << " cut at " << cut;
      ASSERT_EQ(marked, read) << c.output << " cut at " << cut;
    }
  }
}

// Queries among colours are found at every place in a block of the search
// that reads many positions at once, with their offsets; the colours, which
// share a query's first bytes, are not taken for one.
TEST(HostReplyScan, FindsQueriesAmongColoursWhereverTheyLie) {
  // Ends with an unfinished "^[0", which the ESC of the next query cuts off; that query must still
  // be found at its own ESC.
  const std::string colours = esc("^[0m^[01;31m^[0;1m^[1c^[0");
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string before = std::string(pad, 'x') + colours;
    const std::string text = before + esc("^[0c^[?u^]11;?\a^[6n") + colours + colours;
    HostReplyScan scan;
    const HostReplies replies = scan.scan(text, false);
    // The offsets follow from the lengths: "^[0c" and "^[?u" take 4 bytes each and "^]11;?\a"
    // takes 7, giving 0, 4, 8 and 15 after the colours.
    const std::vector<HostQuery> expected = {
        {before.size(), ReplyKind::primary_attributes, 0},
        {before.size() + 4, ReplyKind::keyboard_flags, 0},
        {before.size() + 8, ReplyKind::color, 11},
        {before.size() + 15, ReplyKind::cursor_position, 0},
    };
    EXPECT_EQ(replies.queries, expected) << pad;
  }
}

TEST(HostReplyScan, GivesEachQueryItsOffsetInTheChunk) {
  HostReplyScan scan;
  EXPECT_EQ(
      scan.scan(esc("ab^[c\r\n^]11;?\a"), false).queries,
      (std::vector<HostQuery>{{2, ReplyKind::primary_attributes, 0}, {7, ReplyKind::color, 11}}));
  // A query that began in the previous chunk is at 0.
  scan.scan(esc("xy^[?99"), false);
  // "6n" completes the carried "^[?99", and the next query starts after those two bytes.
  EXPECT_EQ(scan.scan(esc("6n^[c"), false).queries,
            (std::vector<HostQuery>{{0, ReplyKind::color_scheme, 0},
                                    {2, ReplyKind::primary_attributes, 0}}));
}

TEST(HostReplyScan, ACursorQueryCutAfterItsDigitIsFoundOnce) {
  HostReplyScan scan;
  EXPECT_TRUE(scan.scan(esc("prompt ^[6"), false).queries.empty());
  EXPECT_EQ(kinds(scan.scan("n", false).queries), (std::vector<Found>{cursor}));
  // The carry still holds the whole query after it was found, so an empty chunk must not report it
  // again.
  EXPECT_TRUE(scan.scan("", false).queries.empty());
}

TEST(HostReplyScan, AQueryWhollyInTheCarriedBytesIsNotFoundAgain) {
  HostReplyScan scan;
  EXPECT_EQ(kinds(scan.scan(esc("^[6n"), false).queries), (std::vector<Found>{cursor}));
  // A complete query stays in the carry too; what stops a second report is that a match has to end
  // in the new chunk.
  EXPECT_EQ(scan.query_carry, esc("^[6n"));
  EXPECT_TRUE(scan.scan("more", false).queries.empty());
}

TEST(HostReplyScan, KeepsOnlyAShortTailFromTheLastEsc) {
  HostReplyScan scan;
  scan.scan(esc("^[?99"), false);
  EXPECT_EQ(scan.query_carry, esc("^[?99"));
  scan.scan("6", false);
  // Six bytes from the ESC are still kept. The "x" would make seven, and then nothing is carried,
  // not even a shortened tail.
  EXPECT_EQ(scan.query_carry, esc("^[?996"));
  scan.scan("x", false);
  EXPECT_EQ(scan.query_carry, "");
  scan.scan(esc("^[38;5;1m"), false);
  EXPECT_EQ(scan.query_carry, "");
}

TEST(HostReplyScan, SuppressedFindsNothingButKeepsFollowingTheOutput) {
  HostReplyScan muted;
  HostReplyScan live;
  // The first chunk ends inside "^[?u", which the second completes before "^[H". The movement thus
  // still belongs to the run of sequences at that chunk's start, so cursor_moved is set, and the
  // last "n" completes a cursor query that neither scanner reports.
  const std::string chunks[] = {esc("^[?1049h^[>5u^[6n^[c^[?"), esc("u^[H^[6"), esc("n")};
  for (const std::string& chunk : chunks) {
    EXPECT_TRUE(muted.scan(chunk, true).queries.empty());
    live.scan(chunk, false);
  }
  // Suppressing drops the found queries but must leave the same state, so that answering can
  // resume later without reading the output again.
  EXPECT_EQ(muted, live);
  EXPECT_TRUE(muted.cursor_moved);
  EXPECT_EQ(muted.journal.keyboard_flags(), 5u);
}

TEST(HostReplyScan, StopsAnsweringCursorQueriesOnceAChunkBeganByMovingTheCursor) {
  struct Case {
    std::vector<std::string_view> chunks;
    std::vector<Found> found;
    bool moved;
  };
  // A chunk may open with a run of control sequences and titles; a cursor movement inside that run
  // sets cursor_moved, and plain text or "^(B" ends the run. Cursor queries after the movement go
  // unanswered, in later chunks too, while "^[c" still gets its answer. The run starts afresh with
  // each chunk, so "^[2J" followed by "x^[H" does not count.
  const Case cases[] = {
      {{"^[H", "^[6n"}, {}, true},
      {{"^[2J^[1;1H^[6n"}, {}, true},
      {{"^[6n^[H"}, {cursor}, true},                   // asked before the movement
      {{"^]0;title\a^[10G^[6n^[c"}, {primary}, true},  // a title does not end the run
      {{"^]0;title^\\^[A", "^[6n"}, {}, true},
      {{"x^[H^[6n"}, {cursor}, false},  // the chunk began with text
      {{"^[?25l^[6n^[K^[H"}, {cursor}, true},
      {{"^(B^[H^[6n"}, {cursor}, false},  // another kind of sequence ends the run
      {{"^[1;2", "H^[6n"}, {}, true},     // the held-back sequence counts as the start
      {{"^[1;2"}, {}, false},             // unfinished: nothing yet
      {{"^]0;title"}, {}, false},
      {{"^[2J", "^[H^[6n"}, {}, true},
      {{"^[2J", "x^[H^[6n"}, {cursor}, false},
  };
  for (const Case& c : cases) {
    HostReplyScan scan;
    std::vector<std::string> chunks;
    for (std::string_view chunk : c.chunks) chunks.push_back(esc(chunk));
    EXPECT_EQ(scan_all(scan, chunks), c.found) << esc(c.chunks.front());
    EXPECT_EQ(scan.cursor_moved, c.moved) << c.chunks.front();
  }
}

TEST(HostReplyScan, EveryCursorMovingFinalEndsTheHostsCursorAnswers) {
  for (char final : std::string_view("ABCDEFGHIZ`adef")) {
    // A new scanner for each final, because cursor_moved outlasts the scan that set it and would
    // hide a final that fails to set it.
    HostReplyScan scan;
    scan.scan(esc("^[3") + final, false);
    EXPECT_TRUE(scan.cursor_moved) << final;
  }
  // Finals that erase or scroll, such as J, K and S, leave the flag alone even at the start of a
  // chunk.
  for (char final : std::string_view("JKLMSTXbcghlmnpqrstu@")) {
    HostReplyScan scan;
    scan.scan(esc("^[3") + final, false);
    EXPECT_FALSE(scan.cursor_moved) << final;
  }
}

TEST(HostReplyScan, ReportsTheKeyboardFlagsOfTheScreenInUse) {
  struct Case {
    std::string_view output;
    std::uint32_t flags;
  };
  // Each screen keeps its own flags: after 1 is pushed on the main screen and 9 on the alternate
  // one, the query reads 9 there and 1 again after "^[?1049l".
  const Case cases[] = {
      {"^[?u", 0},
      {"^[>5u^[?u", 5},
      {"^[>1u^[?1049h^[>9u^[?u", 9},
      {"^[>1u^[?1049h^[>9u^[?1049l^[?u", 1},
      {"^[?1049h^[=3;1u^[?u", 3},
  };
  for (const Case& c : cases) {
    const std::string text = esc(c.output);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      HostReplyScan scan;
      HostReplies first = scan.scan(text.substr(0, cut), false);
      HostReplies second = scan.scan(text.substr(cut), false);
      // The query is reported by the scan that completes it, so the flags must be taken from that
      // same result.
      const HostReplies& with_query = first.queries.empty() ? second : first;
      ASSERT_EQ(kinds(with_query.queries), (std::vector<Found>{keyboard})) << c.output;
      ASSERT_EQ(with_query.keyboard_flags, c.flags) << c.output << " cut at " << cut;
    }
  }
}

TEST(HostReplyScan, HoldsBackOnlyAShortUnfinishedSequenceFromTheJournal) {
  struct Case {
    std::string_view output;
    std::string_view held;
  };
  // With its two leading bytes this makes 64 bytes, the longest sequence shown as held back; one
  // more digit and nothing is held.
  const std::string long_csi = "^[" + std::string(62, '1');
  const std::string too_long_csi = "^[" + std::string(63, '1');
  // "^(" waits for the byte that names the character set, so it is held until that byte arrives.
  // An unfinished title is not held, however short.
  const Case cases[] = {
      {"text^", "^"},   {"^[?1049", "^[?1049"}, {"^[", "^["},         {"^(", "^("},
      {"^(B", ""},      {"^]0;title", ""},  // strings are not held back
      {"^[?1049h", ""}, {"^[1;2\x07", ""},      {long_csi, long_csi}, {too_long_csi, ""},
  };
  for (const Case& c : cases) {
    HostReplyScan scan;
    scan.scan(esc(c.output), false);
    EXPECT_EQ(scan.journal_carry, esc(c.held)) << c.output;
  }
}

}  // namespace
}  // namespace terminal_queries
