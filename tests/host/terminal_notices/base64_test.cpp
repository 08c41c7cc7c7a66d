/*
 * Checks a strict Base64 decoder against a table of accepted and refused texts, then against one
 * text whose decoded form holds all 256 byte values. Padding is part of each request: the same
 * characters can pass in one mode and fail in the other.
 */
#include "host/terminal_notices/base64.hpp"

#include <gtest/gtest.h>

namespace terminal_notices::base64 {
namespace {

TEST(Base64, DecodesTheCanonicalFormsOnly) {
  struct Case {
    std::string_view text;
    Padding padding;
    // An empty view means success with no bytes; nullopt means the text must be refused.
    std::optional<std::string_view> bytes;
  };
  // In "aB", B is 000001: its top two bits finish the byte 'h' and the low four, 0001, are left
  // over, so it is refused. In "aA" those four are zero.
  const Case cases[] = {
      {"", Padding::required, ""},
      {"aGk=", Padding::required, "hi"},
      {"aGk", Padding::none, "hi"},
      {"aGV5", Padding::required, "hey"},
      {"aGV5", Padding::none, "hey"},
      {"aA==", Padding::required, "h"},
      {"aA", Padding::none, "h"},
      {"+/+/", Padding::none, "\xfb\xff\xbf"},
      {"aGk", Padding::required, std::nullopt},  // padding missing
      {"aGk=", Padding::none, std::nullopt},     // padding not allowed
      {"aA=", Padding::required, std::nullopt},
      {"a===", Padding::required, std::nullopt},
      {"aA=a", Padding::required, std::nullopt},
      {"a", Padding::none, std::nullopt},   // a group of one holds no byte
      {"aB", Padding::none, std::nullopt},  // leftover bits not zero
      {"aGl", Padding::none, std::nullopt},
      {"aGk=", Padding::required, "hi"},
      {"aG k=", Padding::required, std::nullopt},  // blanks belong to the caller
      {"aGk_", Padding::required, std::nullopt},   // the URL-safe alphabet is not this one
      {"aGk-", Padding::none, std::nullopt},
      {"\xc3\xa9\xc3\xa9", Padding::required, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.text, c.padding), c.bytes) << c.text;
  }
}

TEST(Base64, DecodesEveryByteValue) {
  std::string all;
  // The counter is an int because an eight-bit one would wrap before reaching 256 and never end
  // the loop.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Made with a reference encoder.
  const std::string_view encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
      "P0BBQkNERU"
      "ZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
      "AgYKDhIWGh4iJiou"
      "MjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
      "wMHCw8TFxsfIycrLzM3Oz9DR"
      "0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  // 256 bytes make 85 groups of three and one byte over, hence the closing "==".
  EXPECT_EQ(decode(encoded, Padding::required), all);
}

}  // namespace
}  // namespace terminal_notices::base64
