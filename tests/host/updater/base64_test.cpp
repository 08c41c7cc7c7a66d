// Strict base64: only the one text an encoder gives for some bytes decodes.
#include "host/updater/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/updater/test_signer.hpp"

namespace updater {
namespace {

TEST(Base64, DecodesCanonicalText) {
  struct Case {
    std::string_view text;
    std::string_view bytes;
  };
  // "+/+/" holds the values 62, 63, 62, 63, whose 24 bits regroup into fb ff bf. The three zero
  // bytes need an explicit length, or the view would end at the first one.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string_view("\0\0\0", 3)},
  };
  for (const Case& c : cases) {
    auto decoded = base64::decode(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

// Lengths 0 to 69 pass through every remainder modulo 3, so texts with no, one and two padding
// signs all occur.
TEST(Base64, RoundTripsEveryLengthOfEveryByte) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    auto decoded = base64::decode(updater_test::to_base64(bytes));
    ASSERT_TRUE(decoded) << i;
    EXPECT_EQ(*decoded, bytes);
    // The byte is added after the comparison, so the first round decodes the empty text. 37 is
    // odd, so no value repeats within these 70 rounds.
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
}

TEST(Base64, RefusesEverythingNotCanonical) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The texts with a bad length report only that, even " QQ==" with its leading space, so length
  // comes before characters. In "QR==" the R is 17, binary 010001; one byte uses only its top two
  // bits, and the low four must be zero, so offset 1 is named.
  const Case cases[] = {
      {"QQ", "invalid length 2, expected a multiple of 4"},  // padding left off
      {"QQ=", "invalid length 3, expected a multiple of 4"},
      {"QUJDRA", "invalid length 6, expected a multiple of 4"},
      {" QQ==", "invalid length 5, expected a multiple of 4"},  // white space is not skipped
      {"QUJ ", "invalid character ' ' at offset 3"},
      {"Q Q=", "invalid character ' ' at offset 1"},
      {"QQ\n=", "invalid character byte 0x0a at offset 2"},
      {"QUJ-", "invalid character '-' at offset 3"},  // the URL-safe alphabet is not this one
      {"QUJ_", "invalid character '_' at offset 3"},
      {"QU\xc3\xa9", "invalid character byte 0xc3 at offset 2"},
      {"====", "invalid padding at offset 0"},
      {"Q===", "invalid padding at offset 1"},
      {"QQ=A", "invalid padding at offset 2"},
      {"QQ==QUJD", "invalid padding at offset 2"},  // padding only at the very end
      {"QR==", "non-zero trailing bits at offset 1"},
      {"QUJ=", "non-zero trailing bits at offset 2"},
  };
  for (const Case& c : cases) {
    auto decoded = base64::decode(c.text);
    // This has to be an ASSERT, since the next line reads the error, which only a refused text
    // has.
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace updater
