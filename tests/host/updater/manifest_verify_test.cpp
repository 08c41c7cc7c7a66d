// The signed text and the checks that make a manifest acceptable, with
// signatures made by a key generated for each test.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/updater/manifest.hpp"
#include "host/updater/test_signer.hpp"
#include "host/updater/update_key.hpp"
#include "shared/base64/base64.hpp"

namespace updater {
namespace {

using updater_test::TestSigner;
using updater_test::to_base64;

// Tests manifest::signed_text, which builds the text a signature covers, and manifest::verify,
// which checks a manifest against a key. Most tests start from a valid manifest made by
// signed_manifest, change one thing and read the outcome through message_of. A change to a signed
// member breaks the signature, so a test aimed at another rule signs again afterwards or relies on
// that rule being checked earlier. This digest has the accepted form: 64 lower-case hex digits.
const std::string kManifestDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

constexpr std::string_view kNotVerified = "the update signature does not verify";

// A manifest signed by `signer` over its own signed text.
Manifest signed_manifest(const TestSigner& signer, std::optional<std::uint64_t> build) {
  // The signature is still empty when the text is built, which works because the signed text
  // leaves it out.
  Manifest m{"1.2.3", "https://example.test/q.zip", kManifestDigest, build, "", "notes"};
  m.signature = signer.sign(manifest::signed_text(m));
  return m;
}

// Turns both outcomes into one text, so a table can hold either. The word "accepted" comes from
// here and not from verify.
std::string message_of(const base::Result<void, CheckError>& verified) {
  return verified ? "accepted" : verified.error().message;
}

TEST(SignedText, HasTheTwoFormsByteForByte) {
  // The leading space, the "v" and the upper-case digest must all come through unchanged:
  // signed_text neither trims nor judges.
  Manifest m{" v1.2.3", "https://x", "ABC", std::nullopt, "sig", "n"};
  EXPECT_EQ(manifest::signed_text(m), "quorvane-update-v1\n v1.2.3\nABC\n");
  // A build changes the heading to v2 and adds its own line between version and digest.
  m.build = 20250102030405;
  EXPECT_EQ(manifest::signed_text(m), "quorvane-update-v2\n v1.2.3\n20250102030405\nABC\n");
  // Zero is a build like any other, so the form depends on whether a build is present and not on
  // its value.
  m.build = 0;
  EXPECT_EQ(manifest::signed_text(m), "quorvane-update-v2\n v1.2.3\n0\nABC\n");
  m.build = 18446744073709551615u;
  EXPECT_EQ(manifest::signed_text(m), "quorvane-update-v2\n v1.2.3\n18446744073709551615\nABC\n");
  // Nothing else of the manifest is covered.
  m.url = "https://elsewhere";
  m.notes.reset();
  m.signature = "other";
  EXPECT_EQ(manifest::signed_text(m), "quorvane-update-v2\n v1.2.3\n18446744073709551615\nABC\n");
}

TEST(Verify, AcceptsASignedManifestInBothForms) {
  TestSigner signer;
  EXPECT_EQ(message_of(manifest::verify(signed_manifest(signer, std::nullopt), signer.key_text())),
            "accepted");
  EXPECT_EQ(
      message_of(manifest::verify(signed_manifest(signer, 20250102030405), signer.key_text())),
      "accepted");
}

TEST(Verify, KeyAndSignatureAreTrimmedBeforeDecoding) {
  TestSigner signer;
  Manifest m = signed_manifest(signer, 7);
  // Only the base64 texts are trimmed. White space in the version is signed content, as the next
  // test shows.
  m.signature = " \t" + m.signature + "\r\n";
  EXPECT_EQ(message_of(manifest::verify(m, "\n " + signer.key_text() + " \n")), "accepted");
}

TEST(Verify, VersionTextsAreSignedAsReceived) {
  TestSigner signer;
  Manifest m = signed_manifest(signer, std::nullopt);
  m.version = " v1.2.3 ";
  m.signature = signer.sign(manifest::signed_text(m));
  EXPECT_EQ(message_of(manifest::verify(m, signer.key_text())), "accepted");
  Manifest trimmed = m;
  // Keeps the signature made for " v1.2.3 ". The shorter version would be valid by itself, so only
  // the signature can refuse it.
  trimmed.version = "v1.2.3";
  EXPECT_EQ(message_of(manifest::verify(trimmed, signer.key_text())), kNotVerified);
}

TEST(Verify, SignedMembersCannotChangeAndUnsignedOnesCan) {
  TestSigner signer;
  const Manifest good = signed_manifest(signer, 20250102030405);
  struct Case {
    const char* what;
    void (*change)(Manifest&);
    std::string_view result;
  };
  // The changed values are well formed in themselves, so the refusals come from the signature. The
  // digest, for example, ends in "e" in place of "f". The signature's first character becomes
  // another base64 letter, whatever it was, so it still decodes to the right size.
  const Case cases[] = {
      {"version", [](Manifest& m) { m.version = "1.2.4"; }, kNotVerified},
      {"version prefix", [](Manifest& m) { m.version = "v1.2.3"; }, kNotVerified},
      {"build", [](Manifest& m) { m.build = 20250102030406; }, kNotVerified},
      {"build removed", [](Manifest& m) { m.build.reset(); }, kNotVerified},
      {"digest", [](Manifest& m) { m.sha256[63] = 'e'; }, kNotVerified},
      {"signature", [](Manifest& m) { m.signature[0] = m.signature[0] == 'A' ? 'B' : 'A'; },
       kNotVerified},
      {"url", [](Manifest& m) { m.url = "https://mirror.test/other.zip"; }, "accepted"},
      {"notes", [](Manifest& m) { m.notes = "something else"; }, "accepted"},
      {"notes removed", [](Manifest& m) { m.notes.reset(); }, "accepted"},
  };
  for (const Case& c : cases) {
    // Starts from the good manifest each time, so changes do not pile up.
    Manifest m = good;
    c.change(m);
    EXPECT_EQ(message_of(manifest::verify(m, signer.key_text())), c.result) << c.what;
  }
  // Another key's signature over the same text does not verify.
  EXPECT_EQ(message_of(manifest::verify(good, TestSigner().key_text())), kNotVerified);
}

TEST(Verify, TheFirstFormDoesNotVerifyAsTheSecondNorTheOtherWayRound) {
  TestSigner signer;
  Manifest first = signed_manifest(signer, std::nullopt);
  // The signature covers the v1 text, but with a build present verify forms the v2 text with a "0"
  // line. If the two forms could match, a build could be added or taken away without signing
  // again.
  first.build = 0;
  EXPECT_EQ(message_of(manifest::verify(first, signer.key_text())), kNotVerified);
  Manifest second = signed_manifest(signer, 0);
  second.build.reset();
  EXPECT_EQ(message_of(manifest::verify(second, signer.key_text())), kNotVerified);
}

TEST(Verify, Base64FailuresCarryTheDecodersMessage) {
  TestSigner signer;
  Manifest m = signed_manifest(signer, std::nullopt);
  // The text has 11 characters, so the decoder refuses its length before it comes to the space or
  // the "!".
  auto bad_key = manifest::verify(m, "not base64!");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error(), (CheckError{"the update key is not base64",
                                         "invalid length 11, expected a multiple of 4"}));
  // Replaces a character and keeps the length, so the decoder gets as far as offset 10 and names
  // it.
  m.signature[10] = '!';
  auto verified = manifest::verify(m, signer.key_text());
  ASSERT_FALSE(verified);
  const CheckError& error = verified.error();
  EXPECT_EQ(error.message, "the update signature is not base64");
  EXPECT_EQ(error.cause, "invalid character '!' at offset 10");
  EXPECT_EQ(error.describe(),
            "the update signature is not base64: invalid character '!' at offset 10");
  // Without a cause the message stands alone, with no colon after it.
  EXPECT_EQ((CheckError{"the update digest is malformed", ""}).describe(),
            "the update digest is malformed");
}

TEST(Verify, KeyAndSignatureMustHaveTheirSizes) {
  TestSigner signer;
  const Manifest good = signed_manifest(signer, 1);
  // The raw key bytes, so that the rows can cut or lengthen them and still encode valid base64.
  const std::string key = *base64::decode(signer.key_text(), base64::Padding::required);
  struct Case {
    std::string key;
    std::string signature;
  };
  const std::string raw_signature = signer.sign_raw(manifest::signed_text(good));
  // Keys of 31, 33 and 0 bytes and signatures of 63, 65 and 0 bytes surround the accepted 32 and
  // 64. Empty text counts as base64 for nothing, so it fails on length and not on decoding.
  const Case cases[] = {
      {to_base64(key.substr(0, 31)), good.signature},
      {to_base64(key + "x"), good.signature},
      {"", good.signature},
      {signer.key_text(), to_base64(raw_signature.substr(0, 63))},
      {signer.key_text(), to_base64(raw_signature + "x")},
      {signer.key_text(), ""},
  };
  for (const Case& c : cases) {
    Manifest m = good;
    m.signature = c.signature;
    EXPECT_EQ(message_of(manifest::verify(m, c.key)),
              "the update key or signature has the wrong length")
        << c.key << " " << c.signature;
  }
}

TEST(Verify, DigestAndAddressAreCheckedEvenWhenTheSignatureWouldVerify) {
  TestSigner signer;
  struct Case {
    const char* what;
    void (*change)(Manifest&);
    std::string_view result;
  };
  const Case cases[] = {
      {"upper-case digest",
       [](Manifest& m) {
         m.sha256 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
       },
       "the update digest is malformed"},
      {"short digest", [](Manifest& m) { m.sha256.pop_back(); }, "the update digest is malformed"},
      {"long digest", [](Manifest& m) { m.sha256 += "0"; }, "the update digest is malformed"},
      {"digest not hex", [](Manifest& m) { m.sha256[10] = 'g'; }, "the update digest is malformed"},
      {"digest with space", [](Manifest& m) { m.sha256 = " " + m.sha256.substr(1); },
       "the update digest is malformed"},
      {"http", [](Manifest& m) { m.url = "http://example.test/q.zip"; },
       "the update archive is not served over https"},
      {"upper-case scheme", [](Manifest& m) { m.url = "HTTPS://example.test/q.zip"; },
       "the update archive is not served over https"},
      {"space before", [](Manifest& m) { m.url = " https://example.test/q.zip"; },
       "the update archive is not served over https"},
      {"empty url", [](Manifest& m) { m.url.clear(); },
       "the update archive is not served over https"},
      {"bare scheme", [](Manifest& m) { m.url = "https://"; }, "accepted"},
      {"version", [](Manifest& m) { m.version = "1.2.3-beta"; }, "the update version is malformed"},
      {"empty version", [](Manifest& m) { m.version.clear(); }, "the update version is malformed"},
  };
  for (const Case& c : cases) {
    Manifest m = signed_manifest(signer, 3);
    c.change(m);
    // Signed after the change, so only the rule itself can refuse it.
    m.signature = signer.sign(manifest::signed_text(m));
    EXPECT_EQ(message_of(manifest::verify(m, signer.key_text())), c.result) << c.what;
  }
}

TEST(Verify, TheFirstFailingCheckDecides) {
  TestSigner signer;
  // Every check fails; mending them one at a time, in order, reveals the next.
  Manifest m{"1.2", "http://x", "ABC", 1, "***", std::nullopt};
  // The checks run in this order: key encoding, signature encoding, both sizes, digest, address,
  // version and finally the signature.
  std::string key = "***";
  EXPECT_EQ(message_of(manifest::verify(m, key)), "the update key is not base64");
  // Valid base64 for 9 bytes. The size is not reported yet, because both texts are decoded before
  // either is measured.
  key = to_base64("short key");
  EXPECT_EQ(message_of(manifest::verify(m, key)), "the update signature is not base64");
  m.signature = to_base64("short signature");
  EXPECT_EQ(message_of(manifest::verify(m, key)),
            "the update key or signature has the wrong length");
  key = signer.key_text();
  // The right size but no signature of this text. The digest, address and version are still
  // reported first, so the signature check must come last.
  m.signature = to_base64(std::string(64, 'x'));
  EXPECT_EQ(message_of(manifest::verify(m, key)), "the update digest is malformed");
  m.sha256 = kManifestDigest;
  EXPECT_EQ(message_of(manifest::verify(m, key)), "the update archive is not served over https");
  m.url = "https://x";
  EXPECT_EQ(message_of(manifest::verify(m, key)), "the update version is malformed");
  // "1.2" was refused for having two parts; three are needed.
  m.version = "1.2.0";
  EXPECT_EQ(message_of(manifest::verify(m, key)), kNotVerified);
  // Signed last, since the digest and version that it covers were changed above.
  m.signature = signer.sign(manifest::signed_text(m));
  EXPECT_EQ(message_of(manifest::verify(m, key)), "accepted");
}

TEST(Verify, KeysThatAreNoPointFailOnlyTheSignature) {
  TestSigner signer;
  const Manifest m = signed_manifest(signer, std::nullopt);
  // Both keys are 32 bytes long and so pass the size check. The refusal must then be the ordinary
  // one for a signature, not an error of its own.
  for (char fill : {'\0', '\xff'}) {
    EXPECT_EQ(message_of(manifest::verify(m, to_base64(std::string(32, fill)))), kNotVerified);
  }
}

TEST(Verify, TheBuiltInKeyIsAKeyOfTheRightSize) {
  // No release is signed here, so a well-formed manifest gets as far as the
  // signature itself and no further.
  TestSigner signer;
  // Reaching this message means the built-in key decoded and had the right size, since those
  // checks come earlier.
  EXPECT_EQ(message_of(manifest::verify(signed_manifest(signer, 1), kUpdateKey)), kNotVerified);
  // 32 bytes make 11 groups of 4 base64 characters, which is 44. Stray white space in the constant
  // would be trimmed by verify, and only this line would show it.
  EXPECT_EQ(kUpdateKey.size(), 44u);
}

}  // namespace
}  // namespace updater
