// The host's switches as one table: each switch stores its own setting (and
// only the keep-awake pair moves another), and each has a name of its own.
#include "host/core/switches/switches.hpp"

#include <set>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "host/core/awake/keep_awake.hpp"
#include "host/core/preferences/preferences.hpp"

namespace core_test {
namespace {

using core::switches::Switch;

std::vector<Switch> all_switches() {
  std::vector<Switch> all;
  for (std::size_t i = 0; i < core::switches::kSwitchCount; ++i) {
    all.push_back(static_cast<Switch>(i));
  }
  return all;
}

std::vector<bool> stored_flags(core::Core& core) {
  std::vector<bool> values;
  for (Switch which : all_switches()) values.push_back(core.switches().get(which));
  return values;
}

TEST(Switches, EachHasANameOfItsOwn) {
  std::set<std::string> names;
  for (Switch which : all_switches()) {
    const std::string name(core::switches::switch_name(which));
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

// Each switch flipped and flipped back: its own setting follows, the others
// stay, but for the keep-awake pair (the screen kept on keeps the device
// awake; the device let sleep lets the screen go off).
TEST_F(CoreTest, EachSwitchStoresItsOwnSetting) {
  auto core = make_core(false);
  const auto index = [](Switch which) { return static_cast<std::size_t>(which); };
  for (Switch which : all_switches()) {
    // Sync debug starts its log and threads; TheSyncDebugThreadsTraceWhileItIsOn
    // switches it.
    if (which == Switch::sync_debug) continue;
    const std::string name(core::switches::switch_name(which));
    for (int round = 0; round < 2; ++round) {
      auto expected = stored_flags(*core);
      const bool on = !expected[index(which)];
      expected[index(which)] = on;
      if (which == Switch::keep_screen_on && on) expected[index(Switch::keep_device_awake)] = true;
      if (which == Switch::keep_device_awake && !on) {
        expected[index(Switch::keep_screen_on)] = false;
      }
      ASSERT_TRUE(core->switches().set(which, on)) << name;
      EXPECT_EQ(stored_flags(*core), expected) << name;
    }
  }
  EXPECT_EQ(core->crash_reports(), core->switches().get(Switch::crash_reports));
  EXPECT_EQ(core->keep_awake().allowed.load(), core->switches().get(Switch::keep_device_awake));
  EXPECT_EQ(core->keep_awake().screen.load(), core->switches().get(Switch::keep_screen_on));
}

// A save that fails (a full disk, a read-only folder) leaves the new value in
// force until a restart; the error says so, for a switch and for a setting.
TEST_F(CoreTest, AFailedSaveSaysTheChangeHoldsOnlyUntilARestart) {
  auto core = make_core(false);
  fs::create_directory(dir_ / "state.json.tmp");
  const bool was = core->switches().get(Switch::terminal_path_links);
  auto flipped = core->switches().set(Switch::terminal_path_links, !was);
  ASSERT_FALSE(flipped);
  EXPECT_NE(flipped.error().find("Is a directory; the change is in force but not saved, so it "
                                 "holds only until the host restarts"),
            std::string::npos)
      << flipped.error();
  EXPECT_EQ(core->switches().get(Switch::terminal_path_links), !was);
  auto shell = core->preferences().set_default_shell("sh");
  ASSERT_FALSE(shell);
  EXPECT_NE(shell.error().find("holds only until the host restarts"), std::string::npos)
      << shell.error();
}

}  // namespace
}  // namespace core_test
