/*
 * Checks that counting byte patterns in a stream gives the same total however the stream is
 * divided into chunks. Between calls the caller owns a carry string, which count_matches reads for
 * the start of a cut match and then rewrites with the newest tail. The tests pass one carry
 * through successive chunks, or set it by hand to reach a certain state. The last test runs
 * several pattern lists, each with its own carry, over one chunk.
 */
#include "host/terminal_queries/count_matches.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal_queries/esc_text.hpp"

namespace terminal_queries::reports {
namespace {

using terminal_queries::test::esc;

// One carry lives through the whole loop, so a match cut between two chunks is still counted; a
// fresh carry for each chunk would lose it.
std::uint64_t count_in_chunks(const std::vector<std::string>& chunks, Patterns patterns,
                              std::string* carry_out = nullptr) {
  std::string carry;
  std::uint64_t total = 0;
  for (const std::string& chunk : chunks) total += count_matches(carry, chunk, patterns);
  if (carry_out != nullptr) *carry_out = carry;
  return total;
}

constexpr std::string_view cursor[] = {"\x1b[6n", "\x1b[?6n"};
constexpr std::string_view attributes[] = {"\x1b[c", "\x1b[0c", "\x1b[>c", "\x1b[>0c"};

TEST(CountMatches, CountsTheSameWhereverTheStreamIsCut) {
  struct Case {
    std::string_view text;
    Patterns patterns;
    std::uint64_t count;
  };
  // In "^[6^[6n" the second ESC abandons the first prefix and starts a match of its own, so the
  // count is 1.
  const Case cases[] = {
      {"^[6n", cursor, 1},
      {"^[?6n", cursor, 1},
      {"ls^[6n^[6nx^[?6n", cursor, 3},
      {"^[6^[6n", cursor, 1},
      {"^^[6n", cursor, 1},
      {"^[5n ^[6 n ^[?6", cursor, 0},
      {"^[c^[0c^[>c^[>0c^[=c", attributes, 4},
      // The right last byte with another byte before it.
      {"^]6n^[?5n^[66n", cursor, 0},
      {"^[1c^[>1c^[=0c^]>0c", attributes, 0},
      {"", cursor, 0},
  };
  for (const Case& c : cases) {
    const std::string text = esc(c.text);
    EXPECT_EQ(count_in_chunks({text}, c.patterns), c.count) << c.text;
    // The cut runs from 0 to the full size inclusive, so an empty chunk is also tried before and
    // after the text.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(count_in_chunks({text.substr(0, cut), text.substr(cut)}, c.patterns), c.count)
          << c.text << " cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char b : text) bytes.emplace_back(1, b);
    EXPECT_EQ(count_in_chunks(bytes, c.patterns), c.count) << c.text << " byte by byte";
  }
}

// Among colours, which share a query's first bytes, the queries are counted
// wherever they lie in a block of the search that reads many positions at
// once.
TEST(CountMatches, CountsAmongColoursAtEveryPlace) {
  // Ends in "^[>1c", one byte away from a secondary attributes query, and has "^[0" broken off by
  // an ESC, so near misses touch the four real queries.
  const std::string colours = esc("^[0m^[01;31m^[0;1m^[1c^[0^[>1c");
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string text =
        std::string(pad, 'x') + colours + esc("^[0c^[>0c^[c") + colours + esc("^[>c") + colours;
    std::string carry;
    EXPECT_EQ(count_matches(carry, text, attributes), 4u) << pad;
  }
}

TEST(CountMatches, OverlappingMatchesCountInsideAChunk) {
  constexpr std::string_view aa[] = {"aa"};
  std::string carry;
  // Matches start at 0, 1 and 2.
  EXPECT_EQ(count_matches(carry, "aaaa", aa), 3u);
  EXPECT_EQ(count_in_chunks({"aa", "a", "a"}, aa), 3u);
}

TEST(CountMatches, AMatchAcrossTheBoundaryCountsOnceEvenWhenSeveralSplitsFit) {
  constexpr std::string_view aaa[] = {"aaa"};
  // "aa" joined to "aa" holds "aaa" at 0 and at 1, both crossing the boundary, yet the call adds
  // 1.
  std::string carry = "aa";
  EXPECT_EQ(count_matches(carry, "aa", aaa), 1u);
  EXPECT_EQ(carry, "aa");
}

TEST(CountMatches, AMatchWhollyInTheCarryIsNotCountedAgain) {
  // The longer pattern keeps three bytes, enough to hold the shorter one.
  constexpr std::string_view patterns[] = {"ab", "abcd"};
  std::string carry;
  EXPECT_EQ(count_matches(carry, "xab", patterns), 1u);
  EXPECT_EQ(carry, "xab");
  // The carry and chunk join to "xabcd": "abcd" crosses the boundary and counts, while "ab" ended
  // in the carry and was counted by the call before.
  EXPECT_EQ(count_matches(carry, "cd", patterns), 1u);
}

TEST(CountMatches, TheCarryKeepsTheLongestPatternLessOneByte) {
  std::string carry;
  count_in_chunks({esc("output ^[?6")}, cursor, &carry);
  // The longest cursor pattern has five bytes, so four are kept. The next byte pushes the ESC out,
  // and an empty chunk changes nothing.
  EXPECT_EQ(carry, esc("^[?6"));
  count_matches(carry, "n", cursor);
  EXPECT_EQ(carry, esc("[?6n"));
  count_matches(carry, "", cursor);
  EXPECT_EQ(carry, esc("[?6n"));
}

TEST(CountMatches, PatternsWithDifferentFirstBytes) {
  constexpr std::string_view words[] = {"ab", "ba"};
  // "ab" and "ba" overlap inside "xaba", and the last "b" completes another "ab" with the carried
  // "a".
  EXPECT_EQ(count_in_chunks({"xaba", "b"}, words), 3u);
}

TEST(CountMatchesEach, GivesEachListWhatItAloneWouldGive) {
  const std::string chunk = esc("^[6n^[c^[?6n^[>0c");
  std::string carries[2] = {esc("^["), ""};
  PatternCount lists[2] = {{cursor, &carries[0]}, {attributes, &carries[1]}};
  count_matches_each(chunk, lists);
  // Must start from the same carry as carries[0], or the two runs could not be compared.
  std::string alone = esc("^[");
  EXPECT_EQ(lists[0].count, count_matches(alone, chunk, cursor));
  EXPECT_EQ(lists[0].count, 2u);
  EXPECT_EQ(lists[1].count, 2u);
  EXPECT_EQ(carries[0], alone);
}

}  // namespace
}  // namespace terminal_queries::reports
