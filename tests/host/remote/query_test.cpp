// The URL query readers: the sign-in text and the compression choice.
#include "host/remote/query.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/base64/base64.hpp"

namespace {

std::string b64(std::string_view bytes) {
  return base64::encode_url(bytes);
}

// The query is split at "&" and the first segment starting with exactly "auth=" settles the
// result, even when its value is bad. An empty value is a sign-in of zero bytes, which differs
// from nullopt, the result when there is no usable segment.
TEST(UrlSignIn, FindsTheFirstAuthSegment) {
  const std::string sign_in = R"({"type":"auth","deviceId":"d1","token":"t~"})";
  const std::string value = b64(sign_in);
  struct Case {
    std::string query;
    std::optional<std::string> expected;
  };
  // In "QQ" the two letters carry 010000 010000: eight bits make 0x41, "A", and the four left over
  // are zero. "QR" ends in 0001 instead, so it is refused. A lone "a" holds six bits, too few for
  // a byte.
  const Case cases[] = {
      {"auth=" + value, sign_in},
      {"z=deflate&auth=" + value, sign_in},
      {"&&auth=" + value + "&", sign_in},
      {"auth=" + value + "==", sign_in},  // padding removed first
      {"auth=" + value + "&auth=" + b64("other"), sign_in},
      {"", std::nullopt},
      {"Auth=" + value, std::nullopt},
      {"xauth=" + value, std::nullopt},
      {"auth", std::nullopt},
      {"auth=", std::string()},
      {"auth=!!!!&auth=" + value, std::nullopt},  // only the first is tried
      {"auth=" + b64("\xff\xfe"), std::nullopt},  // not UTF-8
      {"auth=a", std::nullopt},                   // impossible length
      {"auth=QR", std::nullopt},                  // unused bits set ("QQ" is "A")
      {"auth=QQ", std::string("A")},
      {"auth=" + b64(sign_in).replace(0, 1, "%"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote::url_sign_in(c.query), c.expected) << c.query;
  }
}

TEST(UrlSignIn, RefusesTheStandardAlphabet) {
  // "\xfb\xff" is "-_8" URL-safe and "+/8" in the standard alphabet.
  EXPECT_EQ(remote::decode_base64url("-_8"), std::string("\xfb\xff"));
  EXPECT_EQ(remote::decode_base64url("+/8"), std::nullopt);
  // The bytes of "a?>" encode to "YT8-", whose last character is value 62. The standard alphabet
  // writes that value as "+", so "YT8+" below must fail.
  EXPECT_EQ(remote::url_sign_in("auth=" + b64("a?>") + "&x"), std::string("a?>"));
  EXPECT_EQ(remote::url_sign_in("auth=YT8+"), std::nullopt);
}

// Two bounds apply, one to the decoded bytes and one to the encoded value. 4,096 bytes are 1,365
// groups of three plus one byte, which gives 5,460 + 2 = 5,462 characters without padding.
TEST(UrlSignIn, SizeBounds) {
  const std::string largest(remote::sign_in_limit, 'x');
  EXPECT_EQ(remote::url_sign_in("auth=" + b64(largest)), largest);
  EXPECT_EQ(remote::url_sign_in("auth=" + b64(largest + "x")), std::nullopt);
  // The value bound counts the padding too: 4,096 bytes padded is 5,464.
  const std::string padded = b64(largest) + std::string(remote::sign_in_value_limit - 5462, '=');
  // Stops the test if the 5,462 above no longer matches the encoded length of the largest sign-in.
  ASSERT_EQ(padded.size(), remote::sign_in_value_limit);
  EXPECT_EQ(remote::url_sign_in("auth=" + padded), largest);
  // The extra "=" adds no decoded byte, so only the bound on the value can refuse this one.
  EXPECT_EQ(remote::url_sign_in("auth=" + padded + "="), std::nullopt);
  // A first value too long hides a good second one.
  const std::string too_long(remote::sign_in_value_limit + 1, 'A');
  EXPECT_EQ(remote::url_sign_in("auth=" + too_long + "&auth=" + b64("x")), std::nullopt);
}

// The segment must equal "z=deflate" byte for byte: letter case counts, trailing characters spoil
// it, and percent escapes are not decoded, so "%64" does not stand for "d".
TEST(WantsDeflate, OnlyTheExactSegment) {
  struct Case {
    const char* query;
    bool expected;
  };
  const Case cases[] = {
      {"z=deflate", true},
      {"auth=x&z=deflate", true},
      {"z=deflate&auth=x", true},
      {"&z=deflate&", true},
      {"", false},
      {"z=Deflate", false},
      {"Z=deflate", false},
      {"z=deflate ", false},
      {"z=deflate=", false},
      {"z=deflate;x", false},
      {"xz=deflate", false},
      {"z=deflat", false},
      {"z=%64eflate", false},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::wants_deflate(c.query), c.expected) << c.query;
}

}  // namespace
