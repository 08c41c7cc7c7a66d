// The coalescer: callers that arrive while a pass runs share the next one,
// none returns before a pass that began after its call, a pass may ask for
// itself, and a pass that throws leaves the others to run their own.
#include "shared/base/coalescer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

// Waits (a bound of seconds) until `ready` holds.
bool within_seconds(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A pass that holds its first run until released, counting runs.
struct HeldPass {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> runs{0};
  std::atomic<int> entered{0};

  void operator()() {
    ++entered;
    if (runs.fetch_add(1) == 0) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return released; });
    }
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

TEST(Coalescer, ABurstDuringAPassCostsOneMorePass) {
  Coalescer coalescer;
  HeldPass pass;
  const std::function<void()> run = [&] { pass(); };
  std::thread first([&] { coalescer.run(run); });
  ASSERT_TRUE(within_seconds([&] { return pass.entered.load() == 1; }));
  constexpr int burst = 16;
  std::atomic<int> returned{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < burst; ++i) {
    callers.emplace_back([&] {
      coalescer.run(run);
      ++returned;
    });
  }
  // Every caller of the burst waits: none may return on the pass that began
  // before it asked.
  ASSERT_TRUE(within_seconds([&] { return coalescer.waiting() == burst; }));
  EXPECT_EQ(returned.load(), 0);
  pass.release();
  first.join();
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(returned.load(), burst);
  EXPECT_EQ(pass.runs.load(), 2);
  EXPECT_EQ(coalescer.waiting(), 0u);
}

TEST(Coalescer, ALoneCallerRunsEveryTimeAndAPassMayAskAgain) {
  Coalescer coalescer;
  int runs = 0;
  std::function<void()> pass;
  pass = [&] {
    if (++runs == 1) coalescer.run(pass);
  };
  coalescer.run(pass);
  EXPECT_EQ(runs, 2);
  coalescer.run(pass);
  EXPECT_EQ(runs, 3);
}

TEST(Coalescer, AThrowingPassLeavesTheWaitersToRunTheirOwn) {
  Coalescer coalescer;
  HeldPass held;
  std::atomic<int> runs{0};
  const std::function<void()> failing = [&] {
    held();
    throw std::runtime_error("failed");
  };
  std::thread first([&] { EXPECT_THROW(coalescer.run(failing), std::runtime_error); });
  ASSERT_TRUE(within_seconds([&] { return held.entered.load() == 1; }));
  std::thread second([&] { coalescer.run([&] { ++runs; }); });
  ASSERT_TRUE(within_seconds([&] { return coalescer.waiting() == 1; }));
  held.release();
  first.join();
  second.join();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace base
