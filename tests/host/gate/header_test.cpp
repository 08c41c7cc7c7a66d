/*
 * Checks how a one-line JSON header becomes a gate identity and when it is refused. The parsing
 * tests build a line around a shared secret and hand it to parse_gate_header together with the
 * host's secret. Two of them compare the identity that comes back; the others look only at whether
 * there is one, since a refusal is just an empty result. The remaining tests write a header with
 * the codec and read it back, and compare secrets directly.
 */
#include "host/gate/header.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/codec.hpp"

namespace gate {
namespace {

// Exactly 32 characters; the cases about a wrong secret mostly derive theirs from it by dropping,
// adding or changing one.
constexpr std::string_view secret = "0123456789abcdef0123456789abcdef";

// The members must not be empty or start with a comma, because a comma has already been written
// before them.
std::string line_with(std::string_view members) {
  return "{\"v\":1,\"secret\":\"" + std::string(secret) + "\"," + std::string(members) + "}\n";
}

// Ends in a single line feed, which the cases below cut off with size() - 1 to try other endings.
const std::string plain = line_with(R"("key":"SHA256:abc","via":"lan")");

TEST(ParseGateHeader, AcceptsAPlainHeader) {
  const auto identity = parse_gate_header(plain, secret);
  ASSERT_TRUE(identity.has_value());
  // Members absent from the line are expected at their defaults: no public key, no pairing, no
  // certificate.
  GateIdentity expected;
  expected.key = "SHA256:abc";
  expected.via = "lan";
  EXPECT_EQ(*identity, expected);
  EXPECT_TRUE(identity->public_key.empty());
  EXPECT_FALSE(identity->pairing);
  EXPECT_FALSE(identity->certificate.has_value());
}

TEST(ParseGateHeader, ReadsEveryMember) {
  const auto identity = parse_gate_header(
      line_with(
          R"("key":"SHA256:k","publicKey":"ssh-ed25519 AAAA","via":"relay",)"
          R"("pairing":true,"certificate":{"deviceId":"d1","name":"Phone","authority":"ca"})"),
      secret);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(*identity, (GateIdentity{.key = "SHA256:k",
                                     .public_key = "ssh-ed25519 AAAA",
                                     .via = "relay",
                                     .pairing = true,
                                     .certificate = GateCertificate{"d1", "Phone", "ca"}}));
}

// The name can be a view because the rows give it literals; the line is often built by
// concatenation, so it owns its text.
struct Case {
  std::string_view name;
  std::string line;
  bool accepted;
};

TEST(ParseGateHeader, Rules) {
  const std::string s(secret);
  // Some rows sit close to a valid header. 4294967297 is 2^32 + 1 and would become 1 if cut to 32
  // bits, so it has to fail on range; 1.0 and 1e0 equal 1 but are not written as integers. A null
  // certificate passes while a null publicKey does not. The key needs the exact seven bytes of its
  // prefix, but nothing has to follow them.
  const std::vector<Case> cases = {
      // The line's end.
      {"no line feed", plain.substr(0, plain.size() - 1), true},
      {"carriage return before the line feed", plain.substr(0, plain.size() - 1) + "\r\n", true},
      {"trailing spaces", plain.substr(0, plain.size() - 1) + "  \r\n", true},
      {"unicode white space at the end", plain.substr(0, plain.size() - 1) + "\xC2\xA0\n", true},
      {"white space in front", " \t" + plain, true},
      {"text after the object", plain.substr(0, plain.size() - 1) + " x\n", false},
      {"a second object", plain.substr(0, plain.size() - 1) + "{}\n", false},
      {"not json", "hello\n", false},
      {"empty", "\n", false},
      {"array form", "[1,\"" + s + "\",\"SHA256:abc\",\"\",\"lan\"]\n", false},
      // The version.
      {"v 2", R"({"v":2,"secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})", false},
      {"v 0", R"({"v":0,"secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})", false},
      {"no v", R"({"secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})", false},
      {"v negative", R"({"v":-1,"secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})", false},
      {"v above u32", R"({"v":4294967297,"secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})",
       false},
      {"v with a fraction", R"({"v":1.0,"secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})",
       false},
      {"v with an exponent", R"({"v":1e0,"secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})",
       false},
      {"v as text", R"({"v":"1","secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})", false},
      // Required and optional members.
      {"no secret", R"({"v":1,"key":"SHA256:abc","via":"lan"})", false},
      {"no key", line_with(R"("via":"lan")"), false},
      {"no via", line_with(R"("key":"SHA256:abc")"), false},
      {"key twice", line_with(R"("key":"SHA256:abc","key":"SHA256:abc","via":"lan")"), false},
      {"v twice", R"({"v":1,"v":1,"secret":")" + s + R"(","key":"SHA256:abc","via":"lan"})", false},
      {"unknown members ignored", line_with(R"("key":"SHA256:abc","via":"lan","port":9,"x":[{}])"),
       true},
      {"pairing not a boolean", line_with(R"("key":"SHA256:abc","via":"lan","pairing":1)"), false},
      {"public key null", line_with(R"("key":"SHA256:abc","via":"lan","publicKey":null)"), false},
      {"certificate null", line_with(R"("key":"SHA256:abc","via":"lan","certificate":null)"), true},
      {"certificate without name",
       line_with(
           R"("key":"SHA256:abc","via":"lan","certificate":{"deviceId":"d","authority":"a"})"),
       true},
      {"certificate without authority",
       line_with(R"("key":"SHA256:abc","via":"lan","certificate":{"deviceId":"d","name":"n"})"),
       false},
      {"certificate not an object",
       line_with(R"("key":"SHA256:abc","via":"lan","certificate":"c")"), false},
      // The key.
      {"key exactly the prefix", line_with(R"("key":"SHA256:","via":"lan")"), true},
      {"key of six bytes", line_with(R"("key":"SHA256","via":"lan")"), false},
      {"key prefix in lower case", line_with(R"("key":"sha256:abc","via":"lan")"), false},
      {"key prefix in mixed case", line_with(R"("key":"Sha256:abc","via":"lan")"), false},
      {"key of another hash", line_with(R"("key":"MD5:abc","via":"lan")"), false},
      // The secret.
      {"secret one byte short",
       R"({"v":1,"secret":")" + s.substr(1) + R"(","key":"SHA256:a","via":"l"})", false},
      {"secret one byte long", R"({"v":1,"secret":")" + s + R"(0","key":"SHA256:a","via":"l"})",
       false},
      {"secret last byte differs",
       R"({"v":1,"secret":")" + s.substr(0, s.size() - 1) + R"(g","key":"SHA256:a","via":"l"})",
       false},
      {"secret empty", R"({"v":1,"secret":"","key":"SHA256:a","via":"l"})", false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, and EXPECT lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_gate_header(c.line, secret).has_value(), c.accepted) << c.line;
  }
}

// An empty header secret would match an empty host secret, as secrets_equal("", "") is true, so an
// empty host secret needs a refusal of its own. The second line offers exactly that match.
TEST(ParseGateHeader, RefusesEverythingWithoutAHostSecret) {
  EXPECT_FALSE(parse_gate_header(plain, ""));
  EXPECT_FALSE(parse_gate_header(R"({"v":1,"secret":"","key":"SHA256:a","via":"l"})", ""));
}

// The nested identity is written flat beside v and secret, and empty members are written out, not
// dropped. The text has no line feed, which the parser accepts, so it can be read back as it is.
TEST(GateHeader, WritesAndReadsBack) {
  GateHeader header{1, "s3cret", {"SHA256:k", "", "lan", false, GateCertificate{"d", "", "ca"}}};
  const std::string text = codec::to_text(header);
  EXPECT_EQ(
      text,
      R"({"v":1,"secret":"s3cret","key":"SHA256:k","publicKey":"","via":"lan","pairing":false,)"
      R"("certificate":{"deviceId":"d","name":"","authority":"ca"}})");
  EXPECT_EQ(parse_gate_header(text, "s3cret"), header.identity);
}

TEST(SecretsEqual, ComparesWholeTexts) {
  EXPECT_TRUE(secrets_equal("", ""));
  EXPECT_TRUE(secrets_equal("abc", "abc"));
  EXPECT_FALSE(secrets_equal("abc", "abd"));
  EXPECT_FALSE(secrets_equal("abc", "xbc"));
  // A shared prefix is not enough, whichever side is the shorter one.
  EXPECT_FALSE(secrets_equal("abc", "ab"));
  EXPECT_FALSE(secrets_equal("ab", "abc"));
  // The explicit length of 3 keeps the bytes after the zero; views made from the bare literals
  // would both stop at "a" and compare equal.
  EXPECT_FALSE(secrets_equal(std::string_view("a\0c", 3), std::string_view("a\0d", 3)));
}

}  // namespace
}  // namespace gate
