// The form checks of a push registration.
#include "host/push/registration.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shared/base64/base64.hpp"

namespace push {
namespace {

// Checks the text form of the two values a registration brings, a grant and a seal key, without
// any network or key exchange. A grant is accepted or refused as it stands, while a key comes back
// in its canonical base64 text or not at all.
TEST(PushRegistration, GrantForm) {
  const std::string tail32(32, 'a');
  struct Case {
    std::string grant;
    bool valid;
  };
  // Lengths are counted in bytes, prefix included. The row with the two-byte letter is 4 + 30 + 2
  // = 36 bytes long, so it is refused for its bytes and not for its length.
  const Case cases[] = {
      {"qvg_" + tail32, true},                      // 36 bytes, the shortest
      {"qvg_" + std::string(252, 'Z'), true},       // 256 bytes, the longest
      {"qvg_" + std::string(31, 'a'), false},       // 35 bytes
      {"qvg_" + std::string(253, 'a'), false},      // 257 bytes
      {"qvg_Az09-_" + std::string(26, 'x'), true},  // every allowed kind of byte
      {"QVG_" + tail32, false},                     // the prefix is lower case
      {"qvgx" + tail32, false},
      {"qvg_" + tail32.substr(1) + ".", false},
      {"qvg_" + tail32.substr(1) + " ", false},
      {"qvg_" + tail32.substr(2) + "\xc3\xa9", false},  // non-ASCII
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_grant(c.grant), c.valid) << c.grant;
}

TEST(PushRegistration, SealKeyIsKeptOnlyAsAnUncompressedPointText) {
  // 65 bytes: the prefix 0x04 and 64 filler bytes in place of the two coordinates. The cases below
  // vary the length, the prefix and the base64 text.
  std::string point(65, '\x11');
  point[0] = '\x04';
  const std::string canonical = base64::encode(point);
  EXPECT_EQ(canonical_seal_key(canonical), canonical);
  // White space around the key is taken off, so the same key always yields the same text.
  EXPECT_EQ(canonical_seal_key("  " + canonical + "\r\n"), canonical);

  std::string compressed_prefix = point;
  compressed_prefix[0] = '\x02';
  // 65 bytes encode to 88 characters with one "=" at the end, so dropping the last character
  // removes just the padding. The neighbouring lengths of 64 and 66 bytes are refused too.
  const std::string refused[] = {
      base64::encode(point.substr(0, 64)),
      base64::encode(point + '\x00'),
      base64::encode(compressed_prefix),
      canonical.substr(0, canonical.size() - 1),  // padding missing
      "not a key",
      "",
  };
  for (const std::string& text : refused) EXPECT_FALSE(canonical_seal_key(text)) << text;
}

}  // namespace
}  // namespace push
