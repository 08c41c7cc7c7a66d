/*
 * Checks the record of which named scope each thread is in, as printed by
 * format_open_inner_scopes. Entering a scope returns a guard; the thread's entry, with its tag,
 * label and start time, lasts until that guard ends. Recording depends on the global sync debug
 * switch, which the fixture turns on before each test and off after it.
 */
#include "shared/debug/inner_scope.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "shared/debug/log.hpp"

namespace {

class InnerScope : public ::testing::Test {
 protected:
  void SetUp() override { debug::set_sync_debug(true); }
  void TearDown() override { debug::set_sync_debug(false); }
};

TEST_F(InnerScope, OffRecordsNothing) {
  debug::set_sync_debug(false);
  auto guard = debug::enter_inner_scope("state_for_window", "terminal-1");
  EXPECT_FALSE(guard.active());
  EXPECT_EQ(debug::format_open_inner_scopes(), "");
  // Turning the switch on later does not bring in a scope that was entered while it was off,
  // though its guard is still alive.
  debug::set_sync_debug(true);
  EXPECT_EQ(debug::format_open_inner_scopes(), "");
}

TEST_F(InnerScope, LabelTagAndEpochTime) {
  debug::set_thread_tag("main");
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  {
    auto guard = debug::enter_inner_scope("state_for_window", "terminal-1");
    EXPECT_TRUE(guard.active());
    std::smatch m;
    std::string text = debug::format_open_inner_scopes();
    ASSERT_TRUE(std::regex_match(
        text, m, std::regex(R"(main in state_for_window\(terminal-1\) since (\d+)ms)")))
        << text;
    // Both times are cut to whole milliseconds on the same clock, so a scope entered at once may
    // show an equal time but not an earlier one.
    EXPECT_GE(std::stoll(m[1]), before);
  }
  EXPECT_EQ(debug::format_open_inner_scopes(), "");
}

// A thread has one entry, not a stack. The inner scope overwrites the outer one, and its end
// clears the entry, so nothing is shown although the outer guard still lives.
TEST_F(InnerScope, NestedScopeReplacesAndLeavesNothing) {
  debug::set_thread_tag("desktop-ops");
  auto outer = debug::enter_inner_scope("cleanup_reassign");
  {
    auto inner = debug::enter_inner_scope("mark_auto_opened");
    std::string text = debug::format_open_inner_scopes();
    EXPECT_EQ(text.find("cleanup_reassign"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("desktop-ops in mark_auto_opened since ", 0), 0u) << text;
  }
  EXPECT_EQ(debug::format_open_inner_scopes(), "");
}

TEST_F(InnerScope, ThreadsHaveOneEntryEach) {
  std::mutex mutex;
  std::condition_variable cv;
  int entered = 0;
  bool release = false;
  std::vector<std::thread> threads;
  for (const char* tag : {"presence", "act-watch"}) {
    threads.emplace_back(debug::with_thread_tag(tag, [&, tag] {
      auto guard = debug::enter_inner_scope("dock-progress", std::string_view(tag));
      std::unique_lock lock(mutex);
      ++entered;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }));
  }
  std::string text;
  {
    std::unique_lock lock(mutex);
    // Both threads sit inside their scopes until release is set, so the text is taken while both
    // entries exist.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered == 2; }));
    text = debug::format_open_inner_scopes();
    release = true;
    cv.notify_all();
  }
  for (auto& thread : threads) thread.join();
  // The order of the threads is not fixed, so the pattern takes either name in either place. It
  // would also match one name twice, which the two searches below rule out.
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(
          R"((presence in dock-progress\(presence\)|act-watch in dock-progress\(act-watch\)) since \d+ms, )"
          R"((presence in dock-progress\(presence\)|act-watch in dock-progress\(act-watch\)) since \d+ms)")))
      << text;
  EXPECT_NE(text.find("presence in"), std::string::npos);
  EXPECT_NE(text.find("act-watch in"), std::string::npos);
  EXPECT_EQ(debug::format_open_inner_scopes(), "");
}

}  // namespace
