// Process liveness and waiting for an exit.
#include "shared/security/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "shared/ipc/test_support.hpp"

namespace {

using namespace security::imp;
using namespace std::chrono_literals;
using test_support::Child;
using test_support::Pipe;
using Clock = std::chrono::steady_clock;

TEST(ProcessAlive, ImpossibleIdsAreNotAlive) {
  EXPECT_FALSE(process_alive(-1));
  EXPECT_FALSE(process_alive(0));
  EXPECT_TRUE(process_alive(::getpid()));
}

TEST(ProcessAlive, AFinishedChildIsNotAliveAndIsReaped) {
  Child child([] { return 0; });
  // Wait until it is a zombie without reaping it ourselves.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, child.pid(), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(process_alive(child.pid()));
  errno = 0;
  EXPECT_EQ(::waitpid(child.pid(), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "process_alive reaped it";
  child.mark_reaped();
}

TEST(ProcessAlive, AProcessOfAnotherUserIsAlive) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The child, as another user, asks about this process (root): the null
  // signal is not permitted, yet the process exists.
  pid_t parent = ::getpid();
  Child child([parent] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    return process_alive(parent) ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
}

TEST(WaitForExit, AZeroTimeOutAnswersAtOnce) {
  Child child([] { return 0; });
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, child.pid(), &info, WEXITED | WNOWAIT), 0);
  // The first call reaps the child; the later ones find no such process.
  // 400 runs: with a 25 ms sleep each they would take 10 s.
  auto total = test_support::total_of(400, [&] {
    EXPECT_TRUE(wait_for_exit(child.pid(), 0ms));
    EXPECT_FALSE(wait_for_exit(::getpid(), 0ms));
  });
  child.mark_reaped();
  EXPECT_LT(total, 5s) << "no 25 ms sleep";
}

TEST(WaitForExit, SeesAProcessGoWithinItsTimeOut) {
  Pipe go;
  Child child([&] {
    go.close_write();
    go.receive();
    return 0;
  });
  go.close_write();  // the child leaves now
  EXPECT_TRUE(wait_for_exit(child.pid(), 10s));
  child.mark_reaped();

  Child stays([] {
    ::pause();
    return 0;
  });
  // The whole time-out is waited out (a lower bound: a timer never ends early).
  auto start = Clock::now();
  EXPECT_FALSE(wait_for_exit(stays.pid(), 1s));
  EXPECT_GE(Clock::now() - start, 1s);
}

}  // namespace
