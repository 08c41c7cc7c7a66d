#include "host/terminal_queries/candidates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace terminal_queries {
namespace {

QueryStarts starts_of(std::initializer_list<std::string_view> patterns) {
  QueryStarts starts;
  starts.first = '\x1b';
  for (std::string_view pattern : patterns) starts.add(pattern);
  return starts;
}

// Where a query may start, both where the search reads sixteen positions at
// once and in the short tail it leaves: the padding puts the sequence in
// front of sixteen more bytes, or at the text's end.
TEST(QueryCandidates, PassOverWhatNoQueryBeginsWith) {
  const QueryStarts starts = starts_of({"\x1b[0c", "\x1b[c", "\x1b]10;?"});
  struct Case {
    std::string_view text;
    bool candidate;
  };
  const Case cases[] = {
      {"\x1b[0c", true},      {"\x1b[01m", false},  // a colour shares three bytes with ESC [ 0 c
      {"\x1b[01;35m", false},                       //
      {"\x1b[cx", true},                            // a query of three bytes: any fourth byte
      {"\x1b]10;?", true},                          //
      {"\x1b]1;x", false},                          // an icon name
      {"\x1b[m", false},                            // no query has that third byte
  };
  for (const Case& c : cases) {
    for (const bool padded : {true, false}) {
      const std::string text =
          padded ? std::string(c.text) + std::string(16, 'x') : std::string(c.text);
      std::vector<std::size_t> found;
      find_query_starts(text, starts, found);
      const bool at_front = !found.empty() && found.front() == 0;
      EXPECT_EQ(at_front, c.candidate) << c.text.substr(1) << (padded ? " padded" : "");
    }
  }
}

TEST(QueryCandidates, KeepASequenceCutBeforeItsFourthByte) {
  std::vector<std::size_t> found;
  find_query_starts("\x1b[0", starts_of({"\x1b[0c"}), found);
  EXPECT_EQ(found, (std::vector<std::size_t>{0}));
}

// The text in a buffer of its own size: a search that read a byte past it
// would be caught by the address checker.
TEST(QueryCandidates, ReadNothingPastTheText) {
  for (std::size_t size = 3; size <= 40; ++size) {
    const auto bytes = std::make_unique<char[]>(size);
    std::fill_n(bytes.get(), size, 'x');
    std::copy_n("\x1b[0", 3, bytes.get() + size - 3);
    std::vector<std::size_t> found;
    find_query_starts({bytes.get(), size}, starts_of({"\x1b[0c"}), found);
    EXPECT_EQ(found, (std::vector<std::size_t>{size - 3})) << size;
  }
}

TEST(QueryCandidates, JoinedStartsLetThroughWhatEitherDoes) {
  QueryStarts joined = starts_of({"\x1b[0c"});
  joined.join(starts_of({"\x1b]11;?"}));
  const std::string text = std::string("\x1b[0c\x1b]11;?\x1b[01m") + std::string(16, 'x');
  std::vector<std::size_t> found;
  find_query_starts(text, joined, found);
  EXPECT_EQ(found, (std::vector<std::size_t>{0, 4}));
}

}  // namespace
}  // namespace terminal_queries
