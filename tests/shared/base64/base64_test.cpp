// Strict base64: only the one text an encoder gives for some bytes decodes,
// with either padding, and every refusal says what was wrong and where. The
// encoders are checked against the published test vectors and, over every
// short length, against an independent encoder.
#include "shared/base64/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

namespace base64 {
namespace {

using namespace std::literals;

constexpr Padding R = Padding::required;
constexpr Padding N = Padding::none;

struct DecodeCase {
  std::string_view text;
  Padding padding;
  std::string_view bytes;  // what it decodes to, when `error` is empty
  std::string_view error;
};

DecodeCase decodes(std::string_view text, Padding padding, std::string_view bytes) {
  return {text, padding, bytes, ""};
}

DecodeCase refuses(std::string_view text, Padding padding, std::string_view error) {
  return {text, padding, "", error};
}

TEST(Base64, DecodesCanonicalTextAndRefusesEverythingElse) {
  const DecodeCase cases[] = {
      decodes("", R, ""),
      decodes("", N, ""),
      decodes("QQ==", R, "A"),
      decodes("QUI=", R, "AB"),
      decodes("QUJD", R, "ABC"),
      decodes("QUJDRA==", R, "ABCD"),
      decodes("+/+/", R, "\xfb\xff\xbf"),
      decodes("+/+/", N, "\xfb\xff\xbf"),
      decodes("AAAA", R, "\0\0\0"sv),
      decodes("aGk=", R, "hi"),
      decodes("aGk", N, "hi"),
      decodes("aGV5", R, "hey"),
      decodes("aGV5", N, "hey"),
      decodes("aA==", R, "h"),
      decodes("aA", N, "h"),
      decodes("QUJDRA", N, "ABCD"),
      decodes("QUJDREU", N, "ABCDE"),

      // The length comes first: padding left off, or a lone last character.
      refuses("QQ", R, "invalid length 2, expected a multiple of 4"),
      refuses("QQ=", R, "invalid length 3, expected a multiple of 4"),
      refuses("QUJDRA", R, "invalid length 6, expected a multiple of 4"),
      refuses("aGk", R, "invalid length 3, expected a multiple of 4"),
      refuses("aA=", R, "invalid length 3, expected a multiple of 4"),
      refuses("Zg", R, "invalid length 2, expected a multiple of 4"),
      refuses("Zg=", R, "invalid length 3, expected a multiple of 4"),
      refuses("Zm9v!", R, "invalid length 5, expected a multiple of 4"),
      refuses(" QQ==", R, "invalid length 5, expected a multiple of 4"),  // no blank is skipped
      refuses(" Zg==", R, "invalid length 5, expected a multiple of 4"),
      refuses("Zg==\n", R, "invalid length 5, expected a multiple of 4"),
      refuses("aG k=", R, "invalid length 5, expected a multiple of 4"),
      refuses("a", N, "invalid length 1, one more than a multiple of 4"),  // holds no byte
      refuses("=", N, "invalid length 1, one more than a multiple of 4"),
      refuses("QUJDR", N, "invalid length 5, one more than a multiple of 4"),

      // Characters outside the standard alphabet, the URL-safe ones included.
      refuses("QUJ ", R, "invalid character ' ' at offset 3"),
      refuses("Q Q=", R, "invalid character ' ' at offset 1"),
      refuses("QQ\n=", R, "invalid character byte 0x0a at offset 2"),
      refuses("QUJ-", R, "invalid character '-' at offset 3"),
      refuses("QUJ_", R, "invalid character '_' at offset 3"),
      refuses("aGk_", R, "invalid character '_' at offset 3"),
      refuses("aGk-", N, "invalid character '-' at offset 3"),
      refuses("-_-_", R, "invalid character '-' at offset 0"),
      refuses("QU\xc3\xa9", R, "invalid character byte 0xc3 at offset 2"),
      refuses("\xc3\xa9\xc3\xa9", R, "invalid character byte 0xc3 at offset 0"),
      refuses("QUJ~", R, "invalid character '~' at offset 3"),
      refuses("QUJ\x7f", N, "invalid character byte 0x7f at offset 3"),
      refuses("QU\0D"sv, N, "invalid character byte 0x00 at offset 2"),
      refuses("QQ \n", N, "invalid character ' ' at offset 2"),

      // "=" anywhere but as the padding the last group needs.
      refuses("====", R, "invalid padding at offset 0"),
      refuses("Q===", R, "invalid padding at offset 1"),
      refuses("a===", R, "invalid padding at offset 1"),
      refuses("Z===", R, "invalid padding at offset 1"),
      refuses("QQ=A", R, "invalid padding at offset 2"),
      refuses("aA=a", R, "invalid padding at offset 2"),
      refuses("QQ==QUJD", R, "invalid padding at offset 2"),  // padding only at the very end
      refuses("Zg==Zg==", R, "invalid padding at offset 2"),
      refuses("aGk=", N, "invalid padding at offset 3"),
      refuses("QQ==", N, "invalid padding at offset 2"),
      refuses("QQ=", N, "invalid padding at offset 2"),
      refuses("==", N, "invalid padding at offset 0"),

      // Bits below the last whole byte that are not zero: "QR==" would
      // otherwise decode to what "QQ==" does.
      refuses("QR==", R, "non-zero trailing bits at offset 1"),
      refuses("QUJ=", R, "non-zero trailing bits at offset 2"),
      refuses("Zh==", R, "non-zero trailing bits at offset 1"),
      refuses("Zm9=", R, "non-zero trailing bits at offset 2"),
      refuses("aB", N, "non-zero trailing bits at offset 1"),
      refuses("aGl", N, "non-zero trailing bits at offset 2"),
      refuses("QUJDRB", N, "non-zero trailing bits at offset 5"),
  };
  for (const DecodeCase& c : cases) {
    const auto decoded = decode(c.text, c.padding);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
}

// Each byte value in one place of a group: the 64 of the alphabet decode,
// "=" is misplaced padding, and every other byte is refused by name.
TEST(Base64, KnowsEveryByteOfTheAlphabetAndNoOther) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string text = "QU"s + c + "D";
    for (Padding padding : {R, N}) {
      const auto decoded = decode(text, padding);
      if (alphabet.find(c) != std::string_view::npos) {
        EXPECT_TRUE(decoded) << b;
      } else if (c == '=') {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), "invalid padding at offset 2");
      } else {
        ASSERT_FALSE(decoded) << b;
        EXPECT_TRUE(decoded.error().starts_with("invalid character ")) << decoded.error();
        EXPECT_TRUE(decoded.error().ends_with(" at offset 2")) << decoded.error();
      }
    }
  }
}

TEST(Base64, EncodesBothAlphabets) {
  struct Case {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
  };
  const Case cases[] = {
      // The published test vectors.
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // Where the two alphabets differ, and zero bytes.
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\xfb\xff", "+/8=", "-_8"},
      {"\0\0\0\0"sv, "AAAAAA==", "AAAAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.standard);
    EXPECT_EQ(encode_url(c.bytes), c.url);
    auto decoded = decode(c.standard, R);
    ASSERT_TRUE(decoded) << c.standard << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << c.standard;
  }
}

TEST(Base64, EveryByteValue) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Made with a reference encoder.
  constexpr std::string_view standard =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
      "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
      "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
      "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  constexpr std::string_view url =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-"
      "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn-"
      "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq-wsbKztLW2t7i5uru8vb6_"
      "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t_g4eLj5OXm5-jp6uvs7e7v8PHy8_T19vf4-fr7_P3-_w";
  EXPECT_EQ(decode(standard, R).value(), all);
  EXPECT_EQ(encode(all), standard);
  EXPECT_EQ(encode_url(all), url);
}

std::string reference_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The encoder agrees with the reference, the URL-safe form is the same text
// in the other alphabet without padding, and both forms decode back.
void expect_round_trip(const std::string& bytes) {
  SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
  const std::string standard = encode(bytes);
  EXPECT_EQ(standard, reference_encode(bytes));

  auto decoded = decode(standard, R);
  ASSERT_TRUE(decoded) << standard << ": " << decoded.error();
  EXPECT_EQ(*decoded, bytes);

  std::string unpadded = standard.substr(0, standard.find('='));
  decoded = decode(unpadded, N);
  ASSERT_TRUE(decoded) << unpadded << ": " << decoded.error();
  EXPECT_EQ(*decoded, bytes);
  std::replace(unpadded.begin(), unpadded.end(), '+', '-');
  std::replace(unpadded.begin(), unpadded.end(), '/', '_');
  EXPECT_EQ(encode_url(bytes), unpadded);
}

TEST(Base64, RoundTripsRandomBytesOfEveryShortLength) {
  std::mt19937 random(4648);
  std::string bytes;
  for (int length = 0; length <= 64; ++length) {
    expect_round_trip(bytes);
    bytes.push_back(static_cast<char>(random() & 0xff));
  }
}

// A fixed run of bytes, steps of 37 from 200 around the byte values, at
// every length up to 69.
TEST(Base64, RoundTripsEveryLengthOfARunOfBytes) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    expect_round_trip(bytes);
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
}

}  // namespace
}  // namespace base64
