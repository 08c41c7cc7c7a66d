#include "host/output_parsers/report_end.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "shared/byte_block/wide.hpp"
#include "test_text.hpp"

namespace output_parsers {
namespace report_end_test {
namespace {

using test::esc;

struct Case {
  std::string_view name;
  std::string before;
  std::string chunk;
  bool may_end;
};

TEST(MayEndAReport, Table) {
  const std::vector<Case> cases = {
      {"empty", "", "", false},
      {"plain text", "", "make: nothing to be done\r\n", false},
      {"colours", "", esc("^[01;31m^[Kerror^[m^[K ^(B^[?25l^[2J"), false},
      {"bel", "", "\a", true},
      {"st", "", esc("^\\"), true},
      {"esc before another byte", "", esc("^]0;t^x"), false},
      {"esc at the end", "", esc("text^"), false},
      {"st completed", esc("^]0;t^"), "\\ more", true},
      {"st completed in an empty tail", "", "\\", false},
      {"backslash after another byte", esc("^]0;t"), "\\", false},
      {"st completed by a later backslash only", esc("^]0;t^"), "x\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(may_end_a_report(c.before, c.chunk), c.may_end);
  }
}

// Chunks are read sixteen bytes at a time: an end is found wherever it lies,
// its ESC and backslash on either side of a block's border included, and an ESC
// at the very end of a chunk is never paired with a byte past it.
TEST(MayEndAReport, FindsAnEndAtEveryPlace) {
  std::string colours;
  while (colours.size() < 70) colours += esc("^[1;2m^[K");
  for (std::size_t length = 1; length <= 64; ++length) {
    const std::string filler = colours.substr(0, length);
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
      std::string chunk = filler;
      chunk[at] = '\a';
      EXPECT_TRUE(may_end_a_report("", chunk));
      chunk = filler;
      chunk[at] = '\x1b';
      EXPECT_EQ(may_end_a_report("", chunk), at + 1 < length && chunk[at + 1] == '\\');
      if (at + 1 < length) {
        chunk[at + 1] = '\\';
        EXPECT_TRUE(may_end_a_report("", chunk));
      }
    }
    // What follows a chunk ending in ESC is not part of it.
    const std::string ending = filler + esc("^") + "\\";
    EXPECT_FALSE(may_end_a_report("", std::string_view(ending).substr(0, length + 1)));
  }
}

// The plain reading: every byte, one at a time.
bool ends_read_each(std::string_view before, std::string_view chunk) {
  for (std::size_t at = 0; at < chunk.size(); ++at) {
    if (chunk[at] == '\a') return true;
    if (chunk[at] == '\x1b' && at + 1 < chunk.size() && chunk[at + 1] == '\\') return true;
  }
  return !chunk.empty() && chunk[0] == '\\' && !before.empty() && before.back() == '\x1b';
}

// Long chunks are read 64 bytes at a time, 32 at once where the processor
// can: random full-screen output with an end put at every place, in buffers
// of exactly its size, reads as byte by byte in both readings.
TEST(MayEndAReport, LongChunksReadAsByteByByte) {
  const std::string pieces[] = {esc("^[1;2m"), esc("^[K"), esc("^(B"), esc("^[5;3H"),
                                "ab",          esc("^"),   "\r\n"};
  std::mt19937 random(3);
  for (int round = 0; round < 40; ++round) {
    std::string filler;
    while (filler.size() < 200) filler += pieces[random() % std::size(pieces)];
    for (std::size_t at = 0; at < filler.size(); ++at) {
      for (const char* end : {"\a", "\x1b\\", "\x1b"}) {
        std::string text = filler.substr(0, at) + end + filler.substr(at);
        text.resize(filler.size());
        const auto exact = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), exact.get());
        const std::string_view chunk(exact.get(), text.size());
        const bool plain = ends_read_each("", chunk);
        EXPECT_EQ(may_end_a_report("", chunk), plain) << testing::PrintToString(text);
#if defined(__SSE2__)
        const byte_block::NarrowReading narrow;
        EXPECT_EQ(may_end_a_report("", chunk), plain) << testing::PrintToString(text);
#endif
      }
    }
  }
}

}  // namespace
}  // namespace report_end_test
}  // namespace output_parsers
