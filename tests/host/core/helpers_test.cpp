#include "host/core/helpers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace core::helpers {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(BundledBinary, VariablesComeFirst) {
  const CompanionPlaces both{"/x/gate", "/y", fs::path("/z/bin/quorvane")};
  EXPECT_EQ(find_companion("embedded-node", both), fs::path("/x/gate"));
  const CompanionPlaces folder{std::nullopt, "/y", fs::path("/z/bin/quorvane")};
  EXPECT_EQ(find_companion("embedded-node", folder), fs::path("/y/embedded-node"));
  EXPECT_EQ(find_companion("embedded-node", {}), std::nullopt);
}

TEST(BundledBinary, FoundAroundTheRunningExecutable) {
  const test_support::TempDir dir("bundled");
  const fs::path exe = dir / "app/bin/quorvane";
  touch(exe);
  const CompanionPlaces places{std::nullopt, std::nullopt, exe};
  EXPECT_EQ(find_companion("embedded-node", places), std::nullopt);

  // Tried last: a folder of its own name in "Resources" beside the folder.
  touch(dir / "app/Resources/embedded-node/embedded-node");
  EXPECT_EQ(find_companion("embedded-node", places),
            dir / "app/Resources/embedded-node/embedded-node");
  // Before it: "resources" inside the folder.
  touch(dir / "app/bin/resources/embedded-node");
  EXPECT_EQ(find_companion("embedded-node", places), dir / "app/bin/resources/embedded-node");
  // A folder of that name beside the executable is passed over for the file in it.
  touch(dir / "app/bin/embedded-node/embedded-node");
  EXPECT_EQ(find_companion("embedded-node", places), dir / "app/bin/embedded-node/embedded-node");
}

}  // namespace
}  // namespace core::helpers
