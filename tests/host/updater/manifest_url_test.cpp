// Where the manifest is fetched from.
#include "host/updater/manifest_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/store/scoped_env.hpp"

namespace updater {
namespace {

using store_test::ScopedEnv;

// Checks how manifest_url picks its address: QUORVANE_UPDATE_URL when it holds more than white
// space, otherwise this built-in one.
const std::string kBuiltIn =
    std::string(kUpdatesBase) + "/" + std::string(kUpdatePlatform) + "/latest.json";

TEST(ManifestUrl, BuiltInAddressIsHttpsUnderTheUpdatesFolder) {
  // No value means the variable is absent, which is a different case from the empty one below.
  ScopedEnv unset("QUORVANE_UPDATE_URL", std::nullopt);
  EXPECT_EQ(manifest_url(), kBuiltIn);
  EXPECT_TRUE(manifest_url().starts_with("https://"));
  EXPECT_TRUE(kUpdatesBase.ends_with("/quorvane/updates"));
}

TEST(ManifestUrl, TheEnvironmentGivesTheWholeAddressUnchanged) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // White space only decides whether the fallback applies: three spaces give the built-in address,
  // while spaces around a real address stay in it.
  const Case cases[] = {
      {"http://127.0.0.1:8080/m.json", "http://127.0.0.1:8080/m.json"},
      {"  https://x/latest.json \n", "  https://x/latest.json \n"},  // not trimmed when used
      {"anything", "anything"},
      {"", kBuiltIn},
      {"   ", kBuiltIn},
      {"\t\n \r", kBuiltIn},
      {"\u00a0\u2003", kBuiltIn},  // Unicode white space is blank too
  };
  for (const Case& c : cases) {
    ScopedEnv set("QUORVANE_UPDATE_URL", c.value);
    EXPECT_EQ(manifest_url(), c.expected) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace updater
