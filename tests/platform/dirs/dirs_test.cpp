// Where files go on Linux: which environment variables count, and when the
// per-user temporary directory falls back to the general one.
#include "platform/dirs/dirs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "shared/store/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;

using store_test::ScopedEnv;

// Checks the platform::dirs lookups under environment variables that each case sets through
// ScopedEnv. Expected paths are built on the fixture's temporary directory, so a right answer can
// be told from a built-in fallback such as /tmp. Unset and unusable values go through the same
// calls as good ones and must give the fallback.
class Dirs : public ::testing::Test {
 protected:
  store_test::TempDir temp_;
  // Bound to what temp_ returns, so temp_ has to stay declared first: members are initialised in
  // declaration order.
  const fs::path& root_ = temp_.path();
};

TEST_F(Dirs, TemporaryDirectoryIsAnAbsoluteTmpdirElseTmp) {
  {
    ScopedEnv tmp("TMPDIR", root_.native());
    EXPECT_EQ(platform::dirs::temp_dir(), root_);
  }
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/tmp")}) {
    ScopedEnv tmp("TMPDIR", value);
    EXPECT_EQ(platform::dirs::temp_dir(), fs::path("/tmp")) << value.value_or("(unset)");
  }
}

TEST_F(Dirs, RuntimeDirectoryCountsOnlyWhenItIsOurDirectory) {
  // Points the general temporary directory at root_, so a rejected runtime directory shows up as
  // root_ and an accepted one as root_/run.
  ScopedEnv tmp("TMPDIR", root_.native());
  auto ours = root_ / "run";
  fs::create_directory(ours);
  auto file = root_ / "file";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  auto theirs = root_ / "theirs";
  fs::create_directory(theirs);
  // Giving a directory away normally needs privilege. Where it fails, the directory still belongs
  // to us and would be accepted, so the case that needs it is skipped.
  bool can_chown = ::chown(theirs.c_str(), 65534, 65534) == 0;

  struct Case {
    std::optional<std::string> value;
    fs::path expected;
    bool needs_chown = false;
  } cases[] = {
      {ours.native(), ours},
      {std::nullopt, root_},
      {"", root_},
      {"run", root_},  // relative
      {(root_ / "missing").native(), root_},
      {file.native(), root_},
      {theirs.native(), root_, true},
  };
  for (const auto& c : cases) {
    if (c.needs_chown && !can_chown) continue;
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(platform::dirs::user_temp_dir(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST_F(Dirs, DataAndConfigHomesFollowXdgElseHome) {
  ScopedEnv home("HOME", (root_ / "home").native());
  {
    ScopedEnv data("XDG_DATA_HOME", (root_ / "data").native());
    ScopedEnv config("XDG_CONFIG_HOME", (root_ / "config").native());
    EXPECT_EQ(platform::dirs::data_home(), root_ / "data");
    EXPECT_EQ(platform::dirs::config_home(), root_ / "config");
  }
  // A relative value counts as unset: "relative" gives home/.local/share, not a path under the
  // working directory.
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedEnv data("XDG_DATA_HOME", value);
    ScopedEnv config("XDG_CONFIG_HOME", value);
    EXPECT_EQ(platform::dirs::data_home(), root_ / "home" / ".local" / "share");
    EXPECT_EQ(platform::dirs::config_home(), root_ / "home" / ".config");
  }
}

}  // namespace
