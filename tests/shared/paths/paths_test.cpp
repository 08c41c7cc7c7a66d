// The data directory, the support folder and the home folder, from the
// environment of the moment.
#include "shared/paths/paths.hpp"

#include <gtest/gtest.h>

#include "shared/store/scoped_env.hpp"

namespace {

using store_test::ScopedEnv;

TEST(Paths, DataDirectoryOverrideIsTakenAsItStands) {
  ScopedEnv home("HOME", "/home/ann");
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  {
    // An override that is set but empty still counts as set: the answer is an empty path, not the
    // default folder.
    ScopedEnv data("QUORVANE_DATA_DIR", "");
    EXPECT_EQ(paths::app_data_dir(), std::filesystem::path(""));
  }
  {
    // The tilde is not expanded here, although HOME is known.
    ScopedEnv data("QUORVANE_DATA_DIR", "~/data");
    EXPECT_EQ(paths::app_data_dir(), std::filesystem::path("~/data"));
    // The support folder ignores the override and is built from HOME, since XDG_DATA_HOME is
    // unset.
    EXPECT_EQ(paths::local_dir(),
              std::filesystem::path("/home/ann/.local/share/com.quorvane.desktop"));
  }
  // Without the override the data directory is the support folder.
  ScopedEnv data("QUORVANE_DATA_DIR", std::nullopt);
  EXPECT_EQ(paths::app_data_dir(),
            std::filesystem::path("/home/ann/.local/share/com.quorvane.desktop"));
}

// XDG_DATA_HOME takes the place of HOME's .local/share, and the same folder name is appended.
TEST(Paths, SupportFolderFollowsXdgDataHome) {
  ScopedEnv data("QUORVANE_DATA_DIR", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(paths::local_dir(), std::filesystem::path("/srv/data/com.quorvane.desktop"));
  EXPECT_EQ(paths::app_data_dir(), paths::local_dir());
}

TEST(Paths, UserHomePrefersUserProfile) {
  {
    ScopedEnv profile("USERPROFILE", "/profile");
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(paths::user_home(), std::filesystem::path("/profile"));
  }
  {
    ScopedEnv profile("USERPROFILE", std::nullopt);
    // An empty HOME is still an answer, an empty path; nullopt is kept for both variables being
    // unset.
    ScopedEnv home("HOME", "");
    EXPECT_EQ(paths::user_home(), std::filesystem::path(""));
  }
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(paths::user_home(), std::nullopt);
}

}  // namespace
