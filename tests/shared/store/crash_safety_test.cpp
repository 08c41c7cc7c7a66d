// A save is a rewrite through "<path>.tmp" and a rename, so a process killed
// at any moment leaves the old or the new document, never a torn one. A child
// saves a long run of different documents and is killed with SIGKILL at a
// random point; the file must then be exactly one of the documents saved no
// earlier than the last one the child reported, and load must take it as it
// is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "shared/store/desktop_store.hpp"
#include "shared/store/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int saves_per_run = 400;

// Document i: its size varies with i, so a torn file cannot pass for another.
store::StoredState document(int i) {
  store::StoredState state;
  state.host = {"host-id", "box"};
  state.network.reported_host_name = "save-" + std::to_string(i);
  for (int n = 0; n < i % 9; ++n) {
    state.launchers.push_back(store::Launcher{"launcher-" + std::to_string(n), "L",
                                              std::string(200 + 37 * n, 'x'), "bash"});
  }
  return state;
}

[[noreturn]] void run_saves(const fs::path& path, int report_fd) {
  store::DesktopStore store(path, document(0));
  for (int i = 1; i <= saves_per_run; ++i) {
    store.state() = document(i);
    if (!store.save().ok()) _exit(2);
    const char done = 'x';
    if (::write(report_fd, &done, 1) != 1) _exit(3);
  }
  _exit(0);
}

class CrashSafety : public store_test::StoreTest {};

TEST_F(CrashSafety, KilledSaverLeavesAWholeDocument) {
  std::mt19937 random(
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Start from a saved document 0, so that "nothing saved yet" is whole too.
  store::DesktopStore first(state_path(), document(0));
  ASSERT_TRUE(first.save().ok());

  for (int run = 0; run < 12; ++run) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      run_saves(state_path(), pipe_fds[1]);
    }
    ::close(pipe_fds[1]);

    // Wait for a random number of finished saves, then kill after a random
    // short spin, so the kill lands anywhere inside a save.
    const int wait_for = std::uniform_int_distribution<int>(0, saves_per_run - 1)(random);
    int reported = 0;
    char buffer[64];
    while (reported < wait_for) {
      const ssize_t n =
          ::read(pipe_fds[0], buffer, std::min<std::size_t>(sizeof buffer, wait_for - reported));
      ASSERT_GT(n, 0) << "the child stopped saving";
      reported += static_cast<int>(n);
    }
    const auto spin = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(random));
    for (auto until = std::chrono::steady_clock::now() + spin;
         std::chrono::steady_clock::now() < until;) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_fds[0]);

    const std::string bytes = store_test::read_file(state_path());
    auto parsed = store::from_file_text(bytes);
    ASSERT_TRUE(parsed.ok()) << "run " << run << ": " << parsed.error();
    const std::string name = parsed->network.reported_host_name.value_or("save-0");
    const int index = std::stoi(name.substr(5));
    EXPECT_GE(index, reported == 0 ? 0 : reported) << "run " << run;
    EXPECT_EQ(bytes, store::to_file_text(document(index))) << "run " << run;

    auto loaded = store::DesktopStore::load(state_path());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->state().network.reported_host_name, parsed->network.reported_host_name);
    for (const auto& entry : fs::directory_iterator(dir())) {
      EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos);
    }
    // Back to document 0 for the next run.
    store::DesktopStore reset(state_path(), document(0));
    ASSERT_TRUE(reset.save().ok());
  }
}

}  // namespace
