/*
 * Checks the digest against known text and hex pairs, computed in one call, shortened, and fed in
 * two pieces.
 */
#include "shared/security/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
  std::string text;
  std::string hex;
};

// The published test vectors, one of them longer than a block.
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha256, WholeAndInPiecesGiveTheSameDigest) {
  for (const auto& v : vectors) {
    EXPECT_EQ(security::sha256_hex(v.text), v.hex) << v.text;
    // The second argument counts bytes, so 6 bytes give 12 hex digits.
    EXPECT_EQ(security::sha256_hex(v.text, 6), v.hex.substr(0, 12)) << v.text;
    // Both ends are included, so one of the two updates gets an empty piece at the first and last
    // cut. For the empty text the loop runs once, with both pieces empty.
    for (std::size_t cut = 0; cut <= v.text.size(); ++cut) {
      security::Sha256 digest;
      digest.update(std::string_view(v.text).substr(0, cut));
      digest.update(std::string_view(v.text).substr(cut));
      EXPECT_EQ(security::digest_hex(digest.finish()), v.hex) << v.text << " cut at " << cut;
    }
  }
}

}  // namespace
