// logind's inhibitor locks against a stand-in on a private bus: each lock is
// held while its descriptor is open and ends when it is closed; without
// logind, or without a system bus, the calls say so.
#include "platform/power/power.hpp"

#include <gtest/gtest.h>

#include "platform/power/logind_stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::power::Hold;
using power_test::eventually;

const std::string system_line =
    "idle:sleep\tQuorvane\tQuorvane is running a terminal session\tblock\n";
const std::string display_line = "idle\tQuorvane\tQuorvane is running a terminal session\tblock\n";

TEST(Power, WithoutASystemBusNothingIsSupported) {
  test_support::ScopedEnv bus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-bus"};
  EXPECT_FALSE(platform::power::logind_present());
  auto taken = platform::power::inhibit(Hold::system);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("no system bus: ")) << taken.error();
}

TEST(Power, LocksAreHeldWhileTheirDescriptorsAreOpen) {
  if (auto status = power_test::again_on_private_bus("Power.LocksAreHeld*")) {
    EXPECT_EQ(*status, 0);
    return;
  }
  // A bus without logind.
  EXPECT_FALSE(platform::power::logind_present());
  auto refused = platform::power::inhibit(Hold::system);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "logind is not running");

  test_support::TempDir dir{"quorvane-power"};
  power_test::LogindStandIn logind(dir.path() / "held");
  ASSERT_TRUE(logind.ready());
  EXPECT_TRUE(platform::power::logind_present());
  auto system_lock = platform::power::inhibit(Hold::system);
  ASSERT_TRUE(system_lock) << system_lock.error();
  auto display_lock = platform::power::inhibit(Hold::display);
  ASSERT_TRUE(display_lock) << display_lock.error();
  EXPECT_TRUE(eventually([&] { return logind.held() == display_line + system_line; }))
      << logind.held();
  display_lock->reset();
  EXPECT_TRUE(eventually([&] { return logind.held() == system_line; })) << logind.held();
  system_lock->reset();
  EXPECT_TRUE(eventually([&] { return logind.held().empty(); })) << logind.held();
}

}  // namespace
