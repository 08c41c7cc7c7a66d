/*
 * Checks a mutex that owns its value, lends it out through a guard, and becomes poisoned when an
 * exception carries control out of the guard's scope. From then on lock, try_lock and a wait throw
 * locks::Poisoned. The tests cover how poison arises and what does not cause it, a try against
 * another holder, and waiting on a condition variable through the guard.
 */
#include "shared/locks/mutex.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shared/debug/log.hpp"
#include "shared/debug/private_tmp.hpp"

namespace {

using NamedMutex = test_support::PrivateTmp;

TEST_F(NamedMutex, HolderThatThrowsPoisonsItAndOnlyTheNextLockerEnds) {
  locks::Mutex<std::vector<int>> state("desktop state");
  // with_thread_tag stops the exception at the thread's edge and logs it under the tag, so the
  // process lives on and join returns as usual.
  std::thread(debug::with_thread_tag("holder", [&] {
    auto guard = state.lock();
    guard->push_back(1);
    throw std::runtime_error("failed half way");
  })).join();
  EXPECT_TRUE(state.poisoned());

  bool after_lock = false;
  std::thread(debug::with_thread_tag("next", [&] {
    auto guard = state.lock();
    after_lock = true;
  })).join();
  EXPECT_FALSE(after_lock);

  // This thread goes on; every later taker meets the poison too.
  debug::log("test", "main goes on");
  try {
    (void)state.try_lock();
    FAIL() << "try_lock of a poisoned mutex";
  } catch (const locks::Poisoned& e) {
    EXPECT_STREQ(e.what(), "desktop state poisoned");
  }
  EXPECT_THROW((void)state.lock(), locks::Poisoned);

  auto lines = log_lines();
  // The joins fix the order of the lines: holder, next, main. The two Poisoned exceptions caught
  // on this thread add no line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(
      lines[0].find("[panic] (t=holder) thread holder ended by an exception: failed half way"),
      std::string::npos)
      << lines[0];
  EXPECT_NE(
      lines[1].find("[panic] (t=next) thread next ended by an exception: desktop state poisoned"),
      std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("main goes on"), std::string::npos);
}

TEST(Mutex, OnlyLeavingByAnExceptionPoisons) {
  locks::Mutex<int> value("notice outbox", 0);
  { *value.lock() += 1; }
  // An exception caught inside the critical section leaves the data whole.
  {
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
      *guard += 1;
    }
  }
  // A lock taken and released inside a destructor run by unwinding is an
  // ordinary use.
  struct Cleanup {
    locks::Mutex<int>& value;
    ~Cleanup() { *value.lock() += 1; }
  };
  // The destructor takes the lock while "elsewhere" is already in flight, so the mere presence of
  // an exception must not poison; it has to have started while the guard was held.
  try {
    Cleanup cleanup{value};
    throw std::runtime_error("elsewhere");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(value.poisoned());
  // One from the plain use, one from the handler and one from Cleanup's destructor.
  EXPECT_EQ(*value.lock(), 3);

  // A moved guard poisons once, from where it is dropped.
  try {
    auto first = value.lock();
    auto moved = std::move(first);
    // Unwinding destroys moved and then first, which no longer holds the lock and must not release
    // it again.
    throw std::runtime_error("with the moved guard alive");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(value.poisoned());
}

TEST(Mutex, TryLockWhileHeldElsewhere) {
  locks::Mutex<int> value("pty client", 7);
  std::optional<bool> got;
  {
    auto held = value.lock();
    // Joining inside the scope of held makes sure the try runs while the lock is taken.
    std::thread([&] { got = value.try_lock().has_value(); }).join();
  }
  EXPECT_EQ(got, false);
  std::thread([&] { got = value.try_lock().has_value(); }).join();
  EXPECT_EQ(got, true);
}

TEST(Mutex, WaitOnAConditionAndMeetPoisonWhileWaiting) {
  locks::Mutex<int> value("resume batch", 0);
  std::condition_variable cv;
  std::thread producer([&] {
    *value.lock() = 42;
    cv.notify_all();
  });
  {
    auto guard = value.lock();
    guard.wait(cv, [&] { return *guard == 42; });
    EXPECT_EQ(*guard, 42);
  }
  producer.join();

  std::thread breaker;

  {
    // The breaker can only take the lock once this thread waits.
    auto guard = value.lock();
    breaker = std::thread([&] {
      try {
        auto guard = value.lock();
        throw std::runtime_error("breaks it");
      } catch (const std::exception&) {
      }
      // By now unwinding has dropped the breaker's guard, so the poison is set before the waiting
      // thread is woken.
      cv.notify_all();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The predicate is never true, so only poison or the deadline can end this wait; the deadline
    // keeps a missed poison from hanging the test.
    EXPECT_THROW(guard.wait_until(cv, deadline, [] { return false; }), locks::Poisoned);
  }
  breaker.join();
}

}  // namespace
