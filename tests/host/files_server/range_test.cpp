// The range and length readers, from a table of headers.
#include "host/files_server/range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace files_server {
namespace {

// Expected ranges are inclusive offsets, so the last byte of the ten-byte file is 9. A suffix of 4
// gives 6 to 9, a suffix of 20 is cut to the whole file and an end of 100 is cut to 9. Of several
// ranges only the first is used.
TEST(ReadRange, OnATenByteFile) {
  struct Case {
    std::string header;
    std::optional<ByteRange> range;
  };
  const Case cases[] = {
      {"bytes=0-", ByteRange{0, 9}},
      {"bytes=-4", ByteRange{6, 9}},
      {"bytes=-20", ByteRange{0, 9}},
      {"bytes=2-3,5-6", ByteRange{2, 3}},
      {"bytes=0-0", ByteRange{0, 0}},
      {"bytes=3-100", ByteRange{3, 9}},
      {"  bytes= +1 - +2 ", ByteRange{1, 2}},
      {"bytes=9-9", ByteRange{9, 9}},
      {"bytes=5-2", std::nullopt},
      {"bytes=10-", std::nullopt},
      {"bytes=-0", std::nullopt},
      {"bytes=-", std::nullopt},
      {"Bytes=0-1", std::nullopt},
      {"bytes 0-1", std::nullopt},
      {"bytes=1", std::nullopt},
      {"bytes=a-1", std::nullopt},
      {"bytes=1-b", std::nullopt},
      {"bytes=-1-2", std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt},
      {"items=0-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_range(c.header, 10), c.range) << c.header;
}

// With no last byte to point at, even the suffix form, which is otherwise cut to the file size,
// gives no range.
TEST(ReadRange, IgnoredOnAnEmptyFile) {
  EXPECT_EQ(read_range("bytes=0-", 0), std::nullopt);
  EXPECT_EQ(read_range("bytes=-5", 0), std::nullopt);
}

// One leading plus and leading zeros are accepted, blanks are not. 2^64 - 1 still fits, and one
// more gives nullopt instead of wrapping to 0.
TEST(ParseUnsigned, Table) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"12", 12},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace files_server
