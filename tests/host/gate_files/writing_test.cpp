// How the gate's files reach the disk: where, with which modes, never
// through a link planted beside them, retried on failure, and never older
// than what is already written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gate_files_fixture.hpp"

namespace gate_files_test {
namespace {

using namespace std::chrono_literals;

TEST(GateDir, FromTheVariableElseTheDataDirectory) {
  store_test::ScopedEnv data("QUORVANE_DATA_DIR", "/data/q");
  {
    store_test::ScopedEnv gate(gate_files::state_dir_variable, "/somewhere/gate-state");
    EXPECT_EQ(*gate_files::gate_dir(), "/somewhere/gate-state");
  }
  for (std::optional<std::string> unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    store_test::ScopedEnv gate(gate_files::state_dir_variable, unset);
    EXPECT_EQ(*gate_files::gate_dir(), "/data/q/gate");
  }
}

using Writing = GateFilesTest;

TEST_F(Writing, MakesPrivateFoldersAndFilesWhateverTheMask) {
  store_test::ScopedEnv deep(gate_files::state_dir_variable,
                             (root() / "a" / "b" / "gate").string());
  const mode_t old_mask = ::umask(0);
  files_.write_gate_file("pairing.json", R"({"grants":[]})");
  ::umask(old_mask);
  for (const char* folder : {"a", "a/b", "a/b/gate"}) {
    EXPECT_EQ(mode_of(root() / folder), 0700u) << folder;
  }
  EXPECT_EQ(read_file(root() / "a/b/gate/pairing.json"), R"({"grants":[]})");
  EXPECT_EQ(mode_of(root() / "a/b/gate/pairing.json"), 0600u);
  EXPECT_FALSE(fs::exists(root() / "a/b/gate/pairing.json.tmp"));
}

TEST_F(Writing, AFileOfOtherModeBecomesPrivateAndTheRestIsLeftAlone) {
  fs::create_directory(gate());
  ::chmod(gate().c_str(), 0755);
  write_file(gate() / "user_authorized_keys", "ssh-ed25519 MINE me@laptop\n");
  ::chmod((gate() / "user_authorized_keys").c_str(), 0644);
  write_file(gate() / "authorized_keys", "old\n");
  ::chmod((gate() / "authorized_keys").c_str(), 0644);
  files_.write_gate_file("authorized_keys", "new\n");
  EXPECT_EQ(file("authorized_keys"), "new\n");
  EXPECT_EQ(mode_of(gate() / "authorized_keys"), 0600u);
  EXPECT_EQ(mode_of(gate()), 0755u);
  // The user's own keys beside it are theirs alone.
  EXPECT_EQ(file("user_authorized_keys"), "ssh-ed25519 MINE me@laptop\n");
  EXPECT_EQ(mode_of(gate() / "user_authorized_keys"), 0644u);
}

TEST_F(Writing, EveryCallRewritesTheFile) {
  files_.write_gate_file("pairing.json", R"({"grants":[]})");
  files_.write_gate_file("pairing.json", R"({"grants":[]})");
  EXPECT_EQ(attempts_, 2);
}

// A link planted at either name is replaced, never written through.
TEST_F(Writing, PlantedLinksAreNeverFollowed) {
  fs::create_directory(gate());
  const fs::path victim = root() / "victim";
  write_file(victim, "precious\n");
  struct Plant {
    const char* what;
    const char* name;
    bool hard;
  };
  for (const Plant& plant : {Plant{"symbolic link at the file", "authorized_keys", false},
                             Plant{"symbolic link at the temporary", "authorized_keys.tmp", false},
                             Plant{"hard link at the temporary", "authorized_keys.tmp", true}}) {
    SCOPED_TRACE(plant.what);
    fs::remove(gate() / "authorized_keys");
    fs::remove(gate() / "authorized_keys.tmp");
    if (plant.hard) {
      fs::create_hard_link(victim, gate() / plant.name);
    } else {
      fs::create_symlink(victim, gate() / plant.name);
    }
    files_.write_gate_file("authorized_keys", "key quorvane:x\n");
    EXPECT_EQ(read_file(victim), "precious\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(gate() / "authorized_keys")));
    EXPECT_EQ(file("authorized_keys"), "key quorvane:x\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(gate() / "authorized_keys.tmp")));
  }
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Writing, RetriesThenSucceedsQuietly) {
  failures_left_ = 3;
  files_.write_gate_file("pairing.json", "{}");
  EXPECT_EQ(attempts_, 4);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>(3, 10ms)));
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(file("pairing.json"), "{}");
}

TEST_F(Writing, GivesUpAfterTwentyAttemptsWithOneLineAndKeepsTheOldFile) {
  files_.write_gate_file("authorized_keys", "old\n");
  attempts_ = 0;
  failures_left_ = 1000;
  files_.write_gate_file("authorized_keys", "new\n");
  EXPECT_EQ(attempts_, 20);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>(19, 10ms)));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "Quorvane could not update the gate's authorized_keys: No space left on device\n");
  EXPECT_EQ(file("authorized_keys"), "old\n");
}

// The real error of a real failure reaches the message: a folder where the
// file should be cannot be renamed over.
TEST_F(Writing, TheMessageCarriesTheSystemError) {
  fs::create_directories(gate() / "pairing.json" / "inside");
  files_.write_gate_file("pairing.json", "{}");
  EXPECT_EQ(attempts_, 20);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].starts_with("Quorvane could not update the gate's pairing.json: "))
      << messages_[0];
  EXPECT_NE(messages_[0].find("pairing.json: Is a directory\n"), std::string::npos) << messages_[0];
}

// A folder that cannot be made is the gate launch's to report.
TEST_F(Writing, NoDirectoryMeansNothingTriedAndNothingSaid) {
  write_file(root() / "plain", "a file, not a folder");
  store_test::ScopedEnv blocked(gate_files::state_dir_variable,
                                (root() / "plain" / "gate").string());
  files_.write_gate_file("pairing.json", "{}");
  EXPECT_EQ(attempts_, 0);
  EXPECT_TRUE(messages_.empty());
}

// Copies taken in one order may be written in the other; the older one
// must not put back what the newer one took away.
TEST_F(Writing, AnOlderCopyNeverReplacesANewerOne) {
  const auto with_revoked = files_.copy("authorized_keys", "A\nB\n");
  const auto after_revoke = files_.copy("authorized_keys", "A\n");
  const auto other_file = files_.copy("pairing.json", "{}");
  files_.write(after_revoke);
  files_.write(with_revoked);
  EXPECT_EQ(file("authorized_keys"), "A\n");

  // Another file keeps its own count.
  files_.write(other_file);
  EXPECT_EQ(file("pairing.json"), "{}");

  // A newer copy whose write failed does not hold back an older one.
  const auto lost = files_.copy("authorized_keys", "lost\n");
  const auto later = files_.copy("authorized_keys", "later\n");
  failures_left_ = 20;
  files_.write(later);
  files_.write(lost);
  EXPECT_EQ(file("authorized_keys"), "lost\n");
}

// Writers on several threads share the temporary name; a reader watching
// the file meanwhile only ever finds one whole version.
TEST_F(Writing, SimultaneousWritersNeverLeaveATornFile) {
  std::vector<std::string> versions;
  for (char c : std::string("abcd")) versions.push_back(std::string(64 * 1024 + c, c));
  files_.write_gate_file("authorized_keys", versions[0]);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = file("authorized_keys");
      if (std::find(versions.begin(), versions.end(), seen) == versions.end()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string& version : versions) {
    writers.emplace_back([&, version] {
      for (int i = 0; i < 25; ++i) files_.write_gate_file("authorized_keys", version);
    });
  }
  for (std::thread& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace gate_files_test
