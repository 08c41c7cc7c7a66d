#include "host/terminal_queries/candidates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shared/byte_block/wide.hpp"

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

// What the search answers, read one position at a time from the patterns
// themselves: an ESC whose second and third bytes some pattern has there,
// and whose fourth byte some pattern with that third byte has next (or ends
// at the third); a byte past the text's end fits.
std::vector<std::size_t> plain_starts(std::string_view text,
                                      std::span<const std::string_view> patterns) {
  std::vector<std::size_t> found;
  auto fits = [&](std::size_t p, auto test) {
    return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view pattern) {
      return test(pattern, [&](std::size_t k) { return p + k < text.size() ? text[p + k] : -1; });
    });
  };
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (text[p] != '\x1b') continue;
    const bool second = fits(
        p, [](std::string_view pattern, auto at) { return at(1) == -1 || at(1) == pattern[1]; });
    const bool third = fits(
        p, [](std::string_view pattern, auto at) { return at(2) == -1 || at(2) == pattern[2]; });
    const bool fourth = fits(p, [](std::string_view pattern, auto at) {
      return at(2) == -1 || at(3) == -1 ||
             (at(2) == pattern[2] && (pattern.size() == 3 || at(3) == pattern[3]));
    });
    if (second && third && fourth) found.push_back(p);
  }
  return found;
}

// The search over 64 and sixteen positions at once, and the tail it leaves,
// against that reading: edge cases and random output, each text starting and
// ending at every byte around the blocks' borders.
TEST(QueryCandidates, FoundAsByReadingEachPosition) {
  const std::string_view patterns[] = {
      "\x1b[6n",  "\x1b[?6n",  "\x1b[c",    "\x1b[0c",   "\x1b[>c", "\x1b[>0c",  "\x1b[=c",
      "\x1b[=0c", "\x1b]10;?", "\x1b]11;?", "\x1b]12;?", "\x1b[?u", "\x1b[?996n"};
  QueryStarts starts;
  starts.first = '\x1b';
  for (std::string_view pattern : patterns) starts.add(pattern);
  std::vector<std::string> texts;
  for (std::string_view sequence : {"\x1b[0c", "\x1b[01m", "\x1b[6n", "\x1b[c", "\x1b]11;?",
                                    "\x1b]0c", "\x1b[n6", "\x1b[?u", "\x1b\x1b[c"}) {
    for (std::size_t before = 56; before < 72; ++before) {
      texts.push_back(std::string(before, 'a') + std::string(sequence) + "b");
    }
  }
  std::uint32_t seed = 11;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string_view pieces[] = {"\x1b", "[", "]", "0", "1", "6", "c", "n", "?",
                                     ">",    "=", "u", "m", ";", "x", "9", "\n"};
  for (int n = 0; n < 30; ++n) {
    std::string text;
    while (text.size() < 160) text += pieces[next() % std::size(pieces)];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::string_view whole = text;
    for (std::size_t cut = 0; cut <= 66 && cut <= text.size(); ++cut) {
      for (const std::string_view part : {whole.substr(cut), whole.substr(0, text.size() - cut)}) {
        // In a buffer of its own size, for the address checker.
        const auto bytes = std::make_unique<char[]>(part.size());
        std::copy(part.begin(), part.end(), bytes.get());
        const std::string_view view(bytes.get(), part.size());
        const std::vector<std::size_t> plain = plain_starts(view, patterns);
        for (const bool wide : {true, false}) {
          std::optional<byte_block::NarrowReading> narrow;
          if (!wide) narrow.emplace();
          std::vector<std::size_t> found;
          find_query_starts(view, starts, found);
          ASSERT_EQ(found, plain) << text << " cut " << cut << (wide ? " wide" : " narrow");
        }
      }
    }
  }
}

// Sets of patterns the handler does not have: more third bytes than the
// 32-byte reading gives groups of their own, third bytes that end a query,
// fourth bytes whose half-bytes make more pairs than there are, and bytes
// of 0x80 and above; each set alone and joined with another, over random
// texts of its own bytes, by both readings.
TEST(QueryCandidates, AnySetOfPatternsFoundAsByReadingEachPosition) {
  std::uint32_t seed = 5;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const char alphabet[] = {'\x1b', '[', ']', '0', '1', '3', '6', '?',    '>',    'c',
                           'n',    'u', 'm', ';', 'A', 'q', 'a', '\x80', '\xc3', '\xfe'};
  auto pick = [&] { return alphabet[next() % std::size(alphabet)]; };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> owned;
    const std::size_t count = 1 + next() % 14;
    for (std::size_t k = 0; k < count; ++k) {
      std::string pattern = "\x1b";
      pattern += next() % 2 ? '[' : ']';
      pattern += pick();
      if (next() % 3 != 0) pattern += pick();
      owned.push_back(pattern);
    }
    const std::vector<std::string_view> patterns(owned.begin(), owned.end());
    const std::size_t split = next() % (count + 1);
    QueryStarts whole;
    whole.first = '\x1b';
    QueryStarts joined;
    joined.first = '\x1b';
    QueryStarts other;
    other.first = '\x1b';
    for (std::size_t k = 0; k < count; ++k) {
      whole.add(patterns[k]);
      (k < split ? joined : other).add(patterns[k]);
    }
    joined.join(other);
    std::string text;
    while (text.size() < 300) text += next() % 4 == 0 ? '\x1b' : pick();
    for (std::size_t cut = 0; cut <= 70; ++cut) {
      const std::string part = text.substr(cut);
      const std::vector<std::size_t> plain = plain_starts(part, patterns);
      for (const QueryStarts* starts : {&whole, &joined}) {
        for (const bool wide : {true, false}) {
          std::optional<byte_block::NarrowReading> narrow;
          if (!wide) narrow.emplace();
          std::vector<std::size_t> found;
          find_query_starts(part, *starts, found);
          ASSERT_EQ(found, plain) << "round " << round << " cut " << cut
                                  << (starts == &whole ? " whole" : " joined")
                                  << (wide ? " wide" : " narrow");
        }
      }
    }
  }
}

}  // namespace
}  // namespace terminal_queries
