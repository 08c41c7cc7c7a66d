// Reading a response body as a manifest.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/updater/manifest.hpp"

namespace updater {
namespace {

// Fixes which response bodies manifest::read takes as a manifest and which errors it gives. Its
// result is either a Manifest, compared here as a whole in the order version, url, sha256, build,
// signature, notes, or an error text. Reading judges only the JSON, its keys and its types: "abc"
// passes as a digest and "u" as an address, and manifest::verify is what refuses such values
// later. A repeated unknown key does no harm, unlike a repeated known one.
TEST(ReadManifest, ReadsTheMembersAndIgnoresUnknownKeys) {
  auto read = manifest::read(
      " \n{\"version\":\"v1.2.3\",\"url\":\"https://example.test/a.zip\","
      "\"sha256\":\"abc\",\"build\":20250102030405,\"signature\":\"c2ln\","
      "\"notes\":\"- faster\\n- fewer bugs\",\"channel\":{\"x\":[1,null]},\"extra\":1,"
      "\"extra\":\"twice\"}\r\n\t");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Manifest{"v1.2.3", "https://example.test/a.zip", "abc", 20250102030405u, "c2ln",
                             "- faster\n- fewer bugs"}));
}

TEST(ReadManifest, OptionalMembersMayBeAbsentOrNull) {
  // The keys come in another order than in the test above, so members are found by name and not by
  // place.
  auto absent = manifest::read(R"({"signature":"s","sha256":"d","url":"u","version":"1.0.0"})");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(*absent, (Manifest{"1.0.0", "u", "d", std::nullopt, "s", std::nullopt}));
  auto null = manifest::read(
      R"({"version":"1.0.0","url":"u","sha256":"d","signature":"s","build":null,"notes":null})");
  ASSERT_TRUE(null) << null.error();
  // A null and an absent member give the same manifest, with no value in either case.
  EXPECT_EQ(*null, *absent);
}

TEST(ReadManifest, TextsAreKeptExactlyAsReceived) {
  // The signature covers the texts as they came, so nothing is trimmed or
  // normalised on the way in.
  auto read = manifest::read(
      R"({"version":" 1.2.3 ","url":"https://x","sha256":"\u0061b","signature":" s\t"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->version, " 1.2.3 ");
  EXPECT_EQ(read->sha256, "ab");
  EXPECT_EQ(read->signature, " s\t");
}

TEST(ReadManifest, RefusesMalformedBodies) {
  struct Case {
    std::string_view body;
    std::string_view error;  // empty: any error
  };
  // The body must be one JSON object with nothing but white space around it. Required members must
  // be there, known keys may not repeat, and types must match. A build has to be written as a
  // plain unsigned integer, so 1.0 and 1e3 are refused although their values are whole. The last
  // build is 2^64, one more than 64 bits hold, and the final row has a byte that is not valid
  // UTF-8.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"null", ""},
      {"\"1.2.3\"", ""},
      {"[\"1.2.3\",\"https://x\",\"d\",1,\"s\",\"n\"]", ""},  // the array form is not a manifest
      {R"({"version":"1","url":"u","sha256":"d","signature":"s"} {})", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s"}x)", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s")", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s",})", ""},
      {R"({"url":"u","sha256":"d","signature":"s"})", "missing field `version`"},
      {R"({"version":"1","sha256":"d","signature":"s"})", "missing field `url`"},
      {R"({"version":"1","url":"u","signature":"s"})", "missing field `sha256`"},
      {R"({"version":"1","url":"u","sha256":"d"})", "missing field `signature`"},
      {R"({"version":"1","version":"2","url":"u","sha256":"d","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","build":1,"build":1})",
       "duplicate field `build`"},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","notes":"a","notes":"a"})",
       "duplicate field `notes`"},
      // A repeat spelled with an escape is still the same key.
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","sign\u0061ture":"s"})",
       "duplicate field `signature`"},
      {R"({"version":1,"url":"u","sha256":"d","signature":"s"})", ""},
      {R"({"version":null,"url":"u","sha256":"d","signature":"s"})", ""},
      {R"({"version":"1","url":["u"],"sha256":"d","signature":"s"})", ""},
      {R"({"version":"1","url":"u","sha256":{},"signature":"s"})", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":true})", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","notes":5})", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","build":"20250101"})", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","build":-1})", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","build":1.0})", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","build":1e3})", ""},
      {R"({"version":"1","url":"u","sha256":"d","signature":"s","build":18446744073709551616})",
       ""},
      {"{\"version\":\"\xff\",\"url\":\"u\",\"sha256\":\"d\",\"signature\":\"s\"}", ""},
  };
  for (const Case& c : cases) {
    auto read = manifest::read(c.body);
    // Stops the test on a wrongly accepted body, as there is no error to read from a success.
    ASSERT_FALSE(read) << c.body;
    EXPECT_FALSE(read.error().empty()) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(read.error(), c.error) << c.body;
    }
  }
}

TEST(ReadManifest, TheLargestBuildNumberReads) {
  // This is 2^64 - 1, the other side of the limit refused above. A reader that went through a
  // double would round it up to 2^64.
  auto read = manifest::read(
      R"({"version":"1","url":"u","sha256":"d","signature":"s","build":18446744073709551615})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->build, 18446744073709551615u);
}

}  // namespace
}  // namespace updater
