// The bell scanner: a BEL rings only outside strings; the one that ends an
// OSC and those inside DCS, SOS, PM and APC strings do not. Every stream is
// also cut at every position: the state carries the cut.
#include "host/core/bell_scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/byte_block/wide.hpp"

namespace {

TEST(BellScan, RingsOnlyOutsideStringsWhereverTheStreamIsCut) {
  struct Case {
    std::string stream;
    bool rings;
  };
  const Case cases[] = {
      {"\x07", true},
      {"text\x07more", true},
      {"\x1b]0;title\x07", false},
      {"\x1b]0;title\x1b\\", false},
      {"\x1b]0;title\x1b\\\x07", true},
      {"\x1bP+q\x07\x1b\\", false},
      {"\x1bX\x07\x1b\\", false},
      {"\x1b^\x07\x1b\\", false},
      {"\x1b_\x07\x1b\\", false},
      {"\x1b]0;cut\x18\x07", true},     // CAN ends the string; the BEL is a bell
      {"\x1bP\x1a\x07", true},          // so does SUB
      {"\x1b\x07", true},               // ESC BEL
      {"\x1b]0;a\x1b]0;b\x07", false},  // an ESC inside restarts the sequence
      {"\x1b[31m\x07", true},
  };
  for (const auto& c : cases) {
    for (std::size_t split = 0; split <= c.stream.size(); ++split) {
      core::BellScan scan;
      const bool first = scan.scan(std::string_view(c.stream).substr(0, split));
      const bool second = scan.scan(std::string_view(c.stream).substr(split));
      EXPECT_EQ(first || second, c.rings) << testing::PrintToString(c.stream) << " split " << split;
    }
  }
}

// Text is stepped over a word at a time: a bell, or the ESC of a title
// around one, is seen at every position among those words.
TEST(BellScan, SeesBellsAndStringsAmongLongText) {
  for (std::size_t before = 0; before <= 17; ++before) {
    const std::string text(before, 'a');
    core::BellScan bell;
    EXPECT_TRUE(bell.scan(text + "\x07" + std::string(20, 'b'))) << before;
    core::BellScan title;
    EXPECT_FALSE(title.scan(text + "\x1b]0;t\x07" + std::string(20, 'b'))) << before;
    EXPECT_FALSE(title.scan(std::string(20, 'c')));
    EXPECT_TRUE(title.scan(text + "\x07")) << before;
  }
}

// Coloured output is passed over 64 and sixteen bytes at a time: a bell, or
// a string around one, is seen at every position among the colours and
// wherever the stream is cut.
TEST(BellScan, SeesBellsAndStringsAmongColours) {
  struct Case {
    std::string piece;
    bool rings;
  };
  const Case cases[] = {
      {"\x07", true},
      {"\x1b\x07", true},
      {"\x1b]8;;https://example.com/a/long/link/to/a/page\x07link\x1b]8;;\x07", false},
      {"\x1b]8;;https://example.com/a/long/link/to/a/page\x1b\\\x07", true},
      {"\x1bP" + std::string(40, 'q') + "\x07\x1b\\", false},
      {"\x1b_" + std::string(40, 'q') + "\x18\x07", true},
      {"\x1b\x1b]0;t\x07", false},
      {"\x1b[01;35m", false},
  };
  std::string colours;
  while (colours.size() < 90) colours += "\x1b[01;35m\x1b[Kab\x1b[m";
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 80; ++before) {
      const std::string stream = colours.substr(0, before) + c.piece + colours;
      for (std::size_t split = 0; split <= stream.size(); ++split) {
        core::BellScan scan;
        const bool first = scan.scan(std::string_view(stream).substr(0, split));
        const bool second = scan.scan(std::string_view(stream).substr(split));
        ASSERT_EQ(first || second, c.rings)
            << testing::PrintToString(c.piece) << " after " << before << " split " << split;
      }
    }
  }
}

// Random coloured output with a few bells and strings, read whole and cut in
// two at every byte, against a reading of one byte at a time, which passes
// over nothing at once: the same answer and the same state after. A bell
// straight after an ESC and the byte that may open a string tells whether
// that byte was taken for an opener.
void expect_quiet_stretches_read_as_bytes() {
  std::uint32_t seed = 5;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const std::string_view quiet[] = {"\x1b[01;35m", "\x1b[K", "\x1b[m", "text ", "\r\n", "a"};
  const std::string_view loud[] = {
      "\x07",      "\x1b]8;;x\x07", "\x1b]0;t",     "\x1b\\",      "\x1bP",     "\x1b_",
      "\x18",      "\x1b",          "\x1b(B",       "\x1b\x07",    "\x1b\x1b",  "\x1b]",
      "\x1bX",     "\x1b^",         "\x1b_",        "\x1b\x17",    "\x1bW",     "\x1b\x0b",
      "\x1b\xd0",  "\x1b\x1d",      "\x1bX\x07",    "\x1b^\x07",   "\x1bP\x07", "\x1b_\x07",
      "\x1b]\x07", "\x1bW\x07",     "\x1b\x1d\x07", "\x1b\xd0\x07"};
  for (int n = 0; n < 60; ++n) {
    std::string text;
    while (text.size() < 260) {
      text += next() % 24 == 0 ? loud[next() % std::size(loud)] : quiet[next() % std::size(quiet)];
    }
    core::BellScan bytes;
    bool rang = false;
    for (const char c : text) rang = bytes.scan(std::string_view(&c, 1)) || rang;
    for (std::size_t split = 0; split <= text.size(); ++split) {
      core::BellScan whole;
      const bool first = whole.scan(std::string_view(text).substr(0, split));
      const bool second = whole.scan(std::string_view(text).substr(split));
      ASSERT_EQ(first || second, rang) << testing::PrintToString(text) << " split " << split;
      ASSERT_EQ(whole, bytes) << testing::PrintToString(text) << " split " << split;
    }
  }
}

TEST(BellScan, QuietStretchesReadAsOneByteAtATime) {
  expect_quiet_stretches_read_as_bytes();
}

// The same for stretches passed over sixteen bytes at a time, as on a
// processor that cannot compare 32.
TEST(BellScan, QuietStretchesReadSixteenAtOnceAsOneByteAtATime) {
  const byte_block::NarrowReading narrow;
  expect_quiet_stretches_read_as_bytes();
}

}  // namespace
