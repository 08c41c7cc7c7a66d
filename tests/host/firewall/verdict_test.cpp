// The answers of a system without an application firewall, byte for byte,
// and the lookup of the companions that would be checked.
#include "host/firewall/verdict.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "host/firewall/elevate.hpp"
#include "shared/codec/codec.hpp"
#include "shared/control_ops/records.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Gate first, then overlay. No test here creates these paths, so the answers checked with them
// must come from the list and not from files on disk.
const std::vector<fs::path> kBoth = {"/opt/quorvane/embedded-node/embedded-node",
                                     "/opt/quorvane/iroh-node"};

TEST(FirewallVerdict, WindowStatusIsUnsupportedAndReachableForEveryPort) {
  struct Row {
    std::uint16_t port;
    std::vector<fs::path> programs;
    std::string text;
  };
  // The ports cover both ends of the 16-bit range and the lists hold none, both or one program.
  // The port is echoed back and nothing else in the text changes.
  const Row rows[] = {
      {0, {}, R"({"state":"unsupported","port":0,"reachable":true,"prompt":false})"},
      {4242, kBoth, R"({"state":"unsupported","port":4242,"reachable":true,"prompt":false})"},
      {65535,
       {kBoth[1]},
       R"({"state":"unsupported","port":65535,"reachable":true,"prompt":false})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(codec::to_text(firewall::status_for(row.port, row.programs)), row.text) << row.port;
  }
}

// Where status_for says unsupported, this report says off, and its text has no port or prompt
// member.
TEST(FirewallVerdict, StatusReportReadsAsAFirewallThatIsOff) {
  for (const auto& programs : {std::vector<fs::path>{}, kBoth}) {
    EXPECT_EQ(codec::to_text(firewall::status_report(programs)),
              R"({"reachable":true,"state":"off"})");
  }
}

// An empty optional means success here. Only the empty list is refused; a single companion is as
// good as both.
TEST(FirewallVerdict, AllowingNeedsTheCompanionsAndNothingElse) {
  using firewall::elevate::AccessError;
  EXPECT_EQ(firewall::allow_command({}),
            AccessError::failed("Could not locate this app's executables."));
  EXPECT_EQ(firewall::allow_command({}).value().message(),
            "Could not locate this app's executables.");
  EXPECT_EQ(firewall::allow_command(kBoth), std::nullopt);
  EXPECT_EQ(firewall::allow_command({kBoth[0]}), std::nullopt);
}

// A cancelled prompt has a fixed sentence, while failed() hands its text through unchanged, even
// when it is empty.
TEST(FirewallVerdict, AccessErrorSentences) {
  using firewall::elevate::AccessError;
  EXPECT_EQ(AccessError::cancelled().message(),
            "The password prompt was cancelled, so Quorvane is still not allowed.");
  EXPECT_EQ(AccessError::failed("").message(), "");
  EXPECT_EQ(AccessError::failed("execution error: boom (1)").message(),
            "execution error: boom (1)");
}

class CompanionFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("quorvane-fw");
    dir_ = tmp_->path();
  }
  void TearDown() override { tmp_.reset(); }
  // Creating the parent first allows names with a subfolder, such as embedded-node/embedded-node.
  // The stream is a temporary, so it is closed before the path is returned.
  fs::path file(const std::string& name) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    return path;
  }
  // Optional so that the directory is made in SetUp and released in TearDown; dir_ keeps its own
  // copy of the path.
  std::optional<test_support::TempDir> tmp_;
  fs::path dir_;
};

TEST_F(CompanionFolder, ProgramsAreTheRegularFilesFoundInGateThenOverlayOrder) {
  const fs::path gate = file("embedded-node/embedded-node");
  const fs::path overlay = file("iroh-node");
  // A directory exists but is not a regular file, so programs() has to drop it even though the
  // lookup returns it.
  fs::create_directories(dir_ / "folder-node");

  std::vector<std::string> asked;
  struct Row {
    std::map<std::string, fs::path> found;  // by file name; absent: not found
    std::vector<fs::path> programs;
  };
  const Row rows[] = {
      {{{"embedded-node", gate}, {"iroh-node", overlay}}, {gate, overlay}},
      {{{"iroh-node", overlay}, {"embedded-node", gate}}, {gate, overlay}},
      {{{"iroh-node", overlay}}, {overlay}},
      {{{"embedded-node", gate}, {"iroh-node", dir_ / "folder-node"}}, {gate}},
      {{{"embedded-node", dir_ / "missing"}, {"iroh-node", dir_ / "missing"}}, {}},
      {{}, {}},
  };
  for (const Row& row : rows) {
    asked.clear();
    // Returns whatever the row holds without looking at the disk, which leaves the regular-file
    // check to programs().
    auto find = [&](std::string_view file, std::string_view bin, std::string_view folder) {
      asked.push_back(std::string(file) + " " + std::string(bin) + " " + std::string(folder));
      auto it = row.found.find(std::string(file));
      return it == row.found.end() ? std::nullopt : std::optional<fs::path>(it->second);
    };
    EXPECT_EQ(firewall::programs(find), row.programs);
    // Both lookups are expected in this order for every row, so a companion that is not found must
    // not stop the search for the other.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "embedded-node QUORVANE_EMBEDDED_NODE_BIN QUORVANE_EMBEDDED_NODE_DIR",
                         "iroh-node QUORVANE_IROH_NODE_BIN QUORVANE_IROH_NODE_DIR"}));
  }
}

}  // namespace
