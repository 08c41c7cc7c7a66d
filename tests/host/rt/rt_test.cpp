/*
 * Exercises the coroutine runtime from plain threads and from inside its own tasks. Work enters
 * through spawn, which takes an awaitable, or spawn_blocking, which takes a plain callable; both
 * give a handle whose join() is itself awaited. The tests drive awaitables to the end with
 * block_on, which hands back the result or rethrows the exception. Other tests drop a handle,
 * leave an exception unobserved, or look at the descriptors the runtime opens.
 */
#include "host/rt/rt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "shared/debug/log.hpp"
#include "shared/debug/private_tmp.hpp"

namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// Polls every millisecond for up to ten seconds. The condition is tested before the deadline, so
// one that turns true during the last sleep still counts as met.
template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string os_thread_name() {
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(Runtime, HandleFirstThenTasksRunOnItsTaggedWorkers) {
  auto executor = rt::handle();
  // Packs three facts into one string: the debug tag, the name the OS knows the thread by, and
  // whether the coroutine runs on the expected executor. One comparison then checks all of them.
  auto where = [](boost::asio::any_io_executor expected) -> awaitable<std::string> {
    auto here = co_await boost::asio::this_coro::executor;
    co_return debug::thread_tag() + "/" + os_thread_name() +
        (here == expected ? "/same" : "/other");
  };
  EXPECT_EQ(rt::block_on(where(executor)), "host-rt/host-rt/same");
  EXPECT_EQ(rt::block_on(rt::spawn(where(executor)).join()), "host-rt/host-rt/same");
  EXPECT_EQ(rt::block_on(rt::spawn_blocking([] { return debug::thread_tag(); }).join()), "host-rt");
}

TEST(Runtime, DetachedTaskRunsOnAfterItsHandleIsDropped) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The future and the flag are parameters, not captures, so they are copied into the coroutine
  // frame and outlive this lambda. The flag is shared because the task may still be running if the
  // test gives up on it.
  auto task = [](std::shared_future<void> opened,
                 std::shared_ptr<std::atomic<bool>> done) -> awaitable<void> {
    // Named first: see the g++ 12 note in rt.hpp.
    auto waiting = rt::spawn_blocking([opened] { opened.wait(); });
    co_await std::move(waiting).join();
    *done = true;
  };
  { auto dropped = rt::spawn(task(opened, done)); }
  // Cannot race: the task sets the flag only after its blocking job returns, and that job waits
  // for the gate opened below.
  EXPECT_FALSE(*done);
  gate.set_value();
  EXPECT_TRUE(eventually([&] { return done->load(); }));
}

TEST(Runtime, ManyThreadsSpawnBlockAndRunBlockingWork) {
  auto square = [](int n) -> awaitable<long> {
    co_return co_await rt::spawn_blocking([n] { return static_cast<long>(n) * n; }).join();
  };
  auto sum_of_squares = [square](int from) -> awaitable<long> {
    // All ten tasks are started before the first join, so they can overlap. For from = 0 the sum
    // is 0 + 1 + 4 + ... + 81 = 285.
    std::vector<rt::JoinHandle<long>> parts;
    for (int n = from; n < from + 10; ++n) parts.push_back(rt::spawn(square(n)));
    long sum = 0;
    for (auto& part : parts) sum += co_await std::move(part).join();
    co_return sum;
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        int from = t * 100 + round;
        long expected = 0;
        for (int n = from; n < from + 10; ++n) expected += static_cast<long>(n) * n;
        if (rt::block_on(sum_of_squares(from)) != expected) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Runtime, BlockingPoolGivesEveryWaitingJobAThread) {
  // Each job waits until all have started: a pool of fixed small size would
  // never let them all in.
  constexpr int jobs = 48;
  struct Meeting {
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  std::vector<rt::JoinHandle<bool>> handles;
  for (int i = 0; i < jobs; ++i) {
    handles.push_back(rt::spawn_blocking([meeting] {
      std::unique_lock lock(meeting->mutex);
      ++meeting->arrived;
      meeting->cv.notify_all();
      // Waiting releases the mutex, which lets the next job in. The last one finds arrived == 48
      // and returns at once; if a job never gets a thread, the others return false after ten
      // seconds instead of hanging.
      return meeting->cv.wait_for(lock, 10s, [&] { return meeting->arrived == jobs; });
    }));
  }
  for (auto& handle : handles) EXPECT_TRUE(rt::block_on(std::move(handle).join()));
}

using RuntimeFailures = test_support::PrivateTmp;

TEST_F(RuntimeFailures, ExceptionsReachTheAwaiterOrTheLog) {
  // The unreachable co_return is what makes this lambda a coroutine. Without it the exception
  // would leave the call itself, before block_on or spawn had an awaitable.
  auto fail = [](std::string text) -> awaitable<int> {
    throw std::runtime_error(text);
    co_return 0;
  };
  EXPECT_THROW(rt::block_on(fail("direct")), std::runtime_error);
  EXPECT_THROW(rt::block_on(rt::spawn(fail("joined")).join()), std::runtime_error);
  EXPECT_THROW(rt::block_on(rt::spawn_blocking([]() -> int {
                              throw std::runtime_error("blocking");
                            }).join()),
               std::runtime_error);

  // Nobody awaits this one: its end is logged, and the runtime carries on.
  auto dropped = rt::spawn(fail("unobserved"));
  EXPECT_TRUE(eventually([&] { return dropped.is_finished(); }));
  // Assigning a new handle drops the one of the failed task, without its exception ever having
  // been collected.
  dropped = rt::spawn([]() -> awaitable<int> { co_return 1; }());
  EXPECT_EQ(rt::block_on([]() -> awaitable<int> { co_return 2; }()), 2);

  // Four bodies threw, but only the unobserved one may leave a line: an exception delivered to an
  // awaiter is not logged as well.
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Logged by whichever comes last: the task's end or the handle's drop.
  EXPECT_NE(lines[0].find(") a task ended by an exception: unobserved"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(" [panic] "), std::string::npos);
}

std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone;  // the listing's own descriptor, closed by now
    auto target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone) open[std::stoi(entry.path().filename().string())] = target.string();
  }
  return open;
}

TEST(Runtime, ItsDescriptorsAreNotInheritedByChildren) {
  // Run as a process of its own, so the runtime is built here: the reactor,
  // its wake-up and its timer descriptors exist once a timer has run, and a
  // keeper or shell started later must inherit none of them.
  auto before = open_descriptors();
  rt::block_on([]() -> awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }());
  int opened = 0;
  for (const auto& [fd, target] : open_descriptors()) {
    if (before.count(fd) != 0) continue;
    ++opened;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd << " -> " << target;
  }
  // Guards against a loop that passes because it found no new descriptor to check.
  EXPECT_GE(opened, 3);
}

TEST(Runtime, BlockOnFromARuntimeTaskIsRefused) {
  auto inner = []() -> awaitable<int> { co_return 1; };
  auto nested = [inner]() -> awaitable<std::string> {
    try {
      rt::block_on(inner());
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    // Reached only if the nested call did not throw; the empty text then fails the comparison
    // below.
    co_return "";
  };
  EXPECT_EQ(rt::block_on(nested()), "rt::block_on was called on a runtime worker thread");
}

}  // namespace
