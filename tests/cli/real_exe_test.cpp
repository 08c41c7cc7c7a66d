// When the command line replaces itself with the real executable.
#include "cli/real_exe.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

using std::filesystem::path;

TEST(RealExecutable, ReplacesOnlyWhenBothPathsAreKnownAndDiffer) {
  struct Case {
    std::optional<path> running;
    std::optional<path> canonical;
    std::optional<path> expected;
  };
  const Case cases[] = {
      {path("/usr/local/bin/quorvane"), path("/opt/quorvane/quorvane"),
       path("/opt/quorvane/quorvane")},
      {path("/opt/quorvane/quorvane"), path("/opt/quorvane/quorvane"), std::nullopt},
      {path("/opt//quorvane/quorvane"), path("/opt/quorvane/quorvane"), std::nullopt},
      {std::nullopt, path("/opt/quorvane/quorvane"), std::nullopt},
      {path("/usr/local/bin/quorvane"), std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {path(""), path("/opt/quorvane/quorvane"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(real_exe::replacement(c.running, c.canonical), c.expected)
        << c.running.value_or("(unknown)") << " -> " << c.canonical.value_or("(unknown)");
  }
}

// The test binary runs as itself: nothing to replace, so the call returns.
TEST(RealExecutable, ARunningRealExecutableStaysAsItIs) {
  const std::string args[] = {"status"};
  real_exe::become_real_executable(args);
  SUCCEED();
}

}  // namespace
}  // namespace cli
