/*
 * Runs valid_utf8 over a table of byte strings, with accepted and refused neighbours on both sides
 * of the limits of the encoding.
 */
#include "shared/ipc/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// F4 8F BF BF is the last valid code point and F4 90 80 80 the first one past it.
TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\x7f", true},
      {"\xC3\xA9", true},          // é
      {"\xE2\x9C\x93", true},      // ✓
      {"\xF0\x9F\x98\x80", true},  // 😀
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\x00"s, true},
      {"\x80", false},              // a lone continuation
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\x80", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF0\x80\x80\x80", false},  // overlong
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xE2\x9C", false},  // cut short
      {"\xC3(", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes unprintable bytes, so a failure shows which case it was.
    EXPECT_EQ(ipc::valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
