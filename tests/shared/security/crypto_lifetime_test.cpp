#include "shared/security/crypto_lifetime.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "shared/security/sha256.hpp"

namespace {

// A child process whose second thread digests without pause while the main
// thread leaves through exit(): the way a host leaves with a digest of its
// executable still running on a pool thread. `keep` says whether the child
// asks for the tables itself or relies on its entry having done so.
int exit_while_digesting(bool keep) {
  if (keep) security::keep_crypto_through_exit();
  std::atomic<bool> digesting{false};
  std::thread([&] {
    for (;;) {
      (void)security::sha256("the executable's bytes");
      digesting.store(true);
    }
  }).detach();
  while (!digesting.load()) std::this_thread::yield();
  std::exit(0);
}

void expect_clean_exits(bool keep) {
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) exit_while_digesting(keep);
    int status = 0;
    pid_t done = 0;
    // A crash inside the sanitizer's report can hang instead of ending, so
    // the wait is bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child hung on its way out";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(CryptoLifetime, AThreadStillDigestingDoesNotCrashTheProcessOnItsWayOut) {
  expect_clean_exits(true);
}

// A test executable's entry keeps the tables as the product's does: the code
// under test leaves worker threads winding down at the end of a test too.
TEST(CryptoLifetime, TheTestEntryKeepsTheTablesThroughExit) {
  expect_clean_exits(false);
}

}  // namespace
