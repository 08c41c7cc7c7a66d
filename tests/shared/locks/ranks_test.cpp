/*
 * Checks the fixed order in which named locks may be taken: a lock must rank strictly above those
 * its thread already holds. The first test compares ranks by name in the table. The others are
 * built only when QUORVANE_LOCK_RANKS is set and take real locks; breaking the order aborts the
 * process with a message naming both locks, so the bad cases run as death tests, while the last
 * test goes through uses that must pass.
 */
#include "shared/locks/ranks.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/locks/mutex.hpp"

namespace {

// Three locks from the order: "desktop state" before the leaves.
struct Locks {
  locks::Mutex<int> state{"desktop state", 0};
  // This lock and the next share one rank, so neither may be taken while the other is held.
  locks::Mutex<int> client{"pty client", 0};
  locks::Mutex<int> focus{"pending focus", 0};
};

TEST(LockRanks, EveryRankedNameOnceInTheOrderTheyNest) {
  EXPECT_LT(*locks::rank_of("keeper launch"), *locks::rank_of("pty client"));
  EXPECT_LT(*locks::rank_of("session records"), *locks::rank_of("desktop state"));
  EXPECT_LT(*locks::rank_of("gate launch"), *locks::rank_of("desktop state"));
  EXPECT_LT(*locks::rank_of("gate launch"), *locks::rank_of("remote clients"));
  EXPECT_LT(*locks::rank_of("desktop state"), *locks::rank_of("default terminal cache"));
  EXPECT_LT(*locks::rank_of("desktop state"), *locks::rank_of("size"));
  EXPECT_LT(*locks::rank_of("host copy digest"), *locks::rank_of("host copy path"));
  // The trace lock has to rank strictly above all other entries, so that it can be taken whichever
  // of them is held.
  for (const auto& entry : locks::rank_table()) {
    if (entry.name != "inner scope trace") {
      EXPECT_LT(entry.rank, *locks::rank_of("inner scope trace")) << entry.name;
    }
  }
  EXPECT_EQ(locks::rank_of("no such lock"), std::nullopt);
}

#if QUORVANE_LOCK_RANKS

struct Broken {
  const char* what;
  std::function<void()> run;
  const char* message;  // a regular expression on standard error
};

TEST(LockRanksDeathTest, TakingOutOfOrderAbortsNamingBoth) {
  // In this style the test binary is started anew for each death test, not just forked, so threads
  // of the parent cannot disturb the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each case builds its locks inside run, so they exist only in the child process that is
  // expected to die. The last one aborts in the constructor already, before anything is locked.
  const std::vector<Broken> cases{
      {"reversed",
       [] {
         Locks l;
         auto client = l.client.lock();
         auto state = l.state.lock();
       },
       R"(lock order broken: "desktop state" \(rank [0-9]+\) taken while "pty client" \(rank [0-9]+\) is held)"},
      {"two leaves of one rank",
       [] {
         Locks l;
         auto client = l.client.lock();
         auto focus = l.focus.lock();
       },
       R"("pending focus" .* taken while "pty client" .* is held)"},
      {"the same lock twice",
       [] {
         Locks l;
         auto state = l.state.lock();
         // A rank is not above itself, so the check reports this before the thread can block on a
         // lock it holds.
         auto again = l.state.lock();
       },
       R"("desktop state" .* taken while "desktop state" .* is held)"},
      {"a lock taken by a try is held like any other",
       [] {
         Locks l;
         // A try may go against the order, but what it takes counts against the locks taken after
         // it.
         auto client = l.client.try_lock();
         auto state = l.state.lock();
       },
       R"("desktop state" .* taken while "pty client" .* is held)"},
      {"a wait that would take its lock back under a higher one",
       [] {
         Locks l;
         std::condition_variable cv;
         auto state = l.state.lock();
         auto client = l.client.lock();
         // The predicate is true from the start, yet this must still abort: the check does not
         // depend on the thread having to sleep.
         state.wait(cv, [] { return true; });
       },
       R"("desktop state" .* taken while "pty client" .* is held)"},
      {"a moved guard still holds its lock",
       [] {
         Locks l;
         std::optional<locks::Mutex<int>::Guard> kept;
         {
           auto client = l.client.lock();
           // client ends at the brace, but the lock has passed to kept, so the record of held
           // locks must follow the lock and not the guard it was first given to.
           kept.emplace(std::move(client));
         }
         auto state = l.state.lock();
       },
       R"("desktop state" .* taken while "pty client" .* is held)"},
      {"a name with no rank", [] { locks::Mutex<int> unranked("no such lock", 0); },
       R"(lock "no such lock" has no rank)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(c.run(), c.message);
  }
}

TEST(LockRanks, TakingInOrderPasses) {
  Locks l;
  {
    auto state = l.state.lock();
    auto client = l.client.lock();
    *client += *state + 1;
  }
  // Released out of order; a try, which never waits, may then go against
  // the order.
  {
    // The optional lets state be released ahead of client, against the usual reverse order of
    // scopes.
    std::optional<locks::Mutex<int>::Guard> state = l.state.lock();
    auto client = l.client.lock();
    state.reset();
    // client is still held here, so a plain lock of state would abort.
    auto again = l.state.try_lock();
    ASSERT_TRUE(again.has_value());
  }
  // Each lock alone after the others, on this thread and on another.
  { auto focus = l.focus.lock(); }
  { auto state = l.state.lock(); }
  std::thread([&] {
    auto client = l.client.lock();
    *client += 1;
  }).join();
  // A wait under the highest lock held takes it back in order.
  {
    std::condition_variable cv;
    auto state = l.state.lock();
    auto client = l.client.lock();
    // client ranks above state, so it can be taken back while state stays held; waiting through
    // state instead is the case that aborts above.
    client.wait(cv, [] { return true; });
  }
  // The first block stored 0 + 1 and the other thread added 1.
  EXPECT_EQ(*l.client.lock(), 2);
}

#endif

}  // namespace
