// The version form and the "is newer" rule.
#include "host/updater/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "host/updater/manifest.hpp"

namespace updater {
namespace {

TEST(ReadVersion, ReadsTheFormAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    std::optional<Version> expected;
  };
  constexpr std::uint64_t kMax = 18446744073709551615u;
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"v1.2.3", Version{1, 2, 3}},
      {"vv1.2.3", Version{1, 2, 3}},
      {"1.2.+3", Version{1, 2, 3}},
      {"+1.+2.+3", Version{1, 2, 3}},
      {"  1.2.3\t\n", Version{1, 2, 3}},
      {" v1.2.3 ", Version{1, 2, 3}},
      {"\u00a01.2.3\u3000", Version{1, 2, 3}},  // Unicode white space is trimmed too
      {"01.002.0003", Version{1, 2, 3}},
      {"0.0.0", Version{0, 0, 0}},
      {"18446744073709551615.0.18446744073709551615", Version{kMax, 0, kMax}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1.2.+", std::nullopt},
      {"1.2.++3", std::nullopt},
      {"1.2. 3", std::nullopt},
      {"v 1.2.3", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"1.2.3v", std::nullopt},
      {"1.2.18446744073709551616", std::nullopt},  // one past 64 bits
      {"1.2.99999999999999999999", std::nullopt},
      {"1.2.\u0663", std::nullopt},  // an Arabic-Indic digit is no decimal digit here
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"v", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_version(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(IsNewer, ComparesNumbersThenTheBuild) {
  struct Case {
    Release candidate;
    Release current;
    bool newer;
  };
  const Case cases[] = {
      {{"1.2.3", 5}, {"1.2.3", 4}, true},
      {{"1.2.3", 4}, {"1.2.3", 4}, false},
      {{"1.2.3", 3}, {"1.2.3", 4}, false},
      {{"1.10.0", 0}, {"1.9.9", 0}, true},
      {{"1.9.9", 0}, {"1.10.0", 0}, false},
      {{"2.0.0", 0}, {"1.99.99", 99}, true},
      {{"1.2.4", 0}, {"1.2.3", 20250101000000}, true},
      {{"1.2.2", 99999999999999}, {"1.2.3", 0}, false},  // a build never outweighs the version
      {{"v1.2.3", 2}, {"1.2.3", 1}, true},               // both texts read in the one form
      {{"18446744073709551615.0.0", 0}, {"18446744073709551614.0.0", 0}, true},
      // The build compares unsigned: the largest build is newer than build 0.
      {{"1.2.3", 18446744073709551615u}, {"1.2.3", 0}, true},
      // A manifest without a build (0) never offers a rebuild of the running version.
      {{"1.2.3", 0}, {"1.2.3", 0}, false},
      {{"1.2.3.4", 9}, {"1.2.3", 0}, false},
      {{"2.0.0", 0}, {"unknown", 0}, false},
      {{"", 1}, {"", 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manifest::is_newer(c.candidate, c.current), c.newer)
        << c.candidate.version << "+" << c.candidate.build << " vs " << c.current.version << "+"
        << c.current.build;
  }
}

TEST(IsNewer, AManifestWithoutBuildOffersBuildZero) {
  Manifest manifest{"1.2.3", "https://x", std::string(64, 'a'), std::nullopt, "", std::nullopt};
  EXPECT_EQ(manifest::offered(manifest).build, 0u);
  EXPECT_FALSE(manifest::is_newer(manifest::offered(manifest), {"1.2.3", 0}));
  manifest.build = 20250102030405;
  EXPECT_EQ(manifest::offered(manifest).version, "1.2.3");
  EXPECT_TRUE(manifest::is_newer(manifest::offered(manifest), {"1.2.3", 20250101000000}));
}

}  // namespace
}  // namespace updater
