// The page's script engine options: set for the application's web processes,
// kept from everything else it starts.
#include "app/client/web_process_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/scoped_env.hpp"

namespace {

// Lines have the form NAME=value. Ending `start` with "=" keeps a longer name with the same
// beginning from matching.
bool has_line_starting(const std::vector<std::string>& env, const std::string& start) {
  return std::ranges::any_of(env, [&](const std::string& line) { return line.starts_with(start); });
}

TEST(WebProcessEnv, SetForTheWebProcessAndKeptFromChildren) {
  // Both options are unset first, so the values found below come from set_web_process_options()
  // and not from the environment the test was started in.
  test_support::ScopedEnv unset("JSC_forceMiniVMMode", std::nullopt);
  test_support::ScopedEnv unset_ram("JSC_forceRAMSize", std::nullopt);
  test_support::ScopedEnv other("QUORVANE_TEST_KEPT", "yes");
  client::set_web_process_options();
  const char* set = std::getenv("JSC_forceMiniVMMode");
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(set, "1");
  const char* ram = std::getenv("JSC_forceRAMSize");
  ASSERT_NE(ram, nullptr);
  EXPECT_STREQ(ram, "402653184");
  EXPECT_EQ(client::added_web_process_options(),
            (std::vector<std::string>{"JSC_forceMiniVMMode", "JSC_forceRAMSize"}));
  const auto children = client::environment_for_children();
  EXPECT_FALSE(has_line_starting(children, "JSC_forceMiniVMMode="));
  EXPECT_FALSE(has_line_starting(children, "JSC_forceRAMSize="));
  // An unrelated variable must still be there; without this check an empty list would pass the two
  // above.
  EXPECT_TRUE(has_line_starting(children, "QUORVANE_TEST_KEPT=yes"));
}

}  // namespace
