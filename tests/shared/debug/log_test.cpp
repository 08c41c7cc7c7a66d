/*
 * Checks the debug log's line format, its thread tags, the choice between file and standard error,
 * and the reading of the sync debug switch. The tests that write lines run in a fixture that
 * points TMPDIR at a fresh directory, so each reads back lines from its own run only. The run mode
 * sticks once set, so cases that set one do it in a forked child: its standard error returns
 * through a pipe, while its log line lands in the file the parent reads afterwards.
 */
#include "shared/debug/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "shared/debug/private_tmp.hpp"

namespace {

using Log = test_support::PrivateTmp;

// Group 1 is the source, 2 the thread tag, 3 the message. `.` matches no newline and regex_match
// needs the whole string to fit, so a line must lose its terminator first.
const std::regex line_shape(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[([a-z-]+)\] \(t=(.*)\) (.*))");

TEST_F(Log, LineShapeAndUntaggedThread) {
  std::string tagged;
  std::string untagged;
  // A new thread starts untagged, whatever the runner's own thread carries. The join comes before
  // the strings are read, so the captures by reference need no lock.
  std::thread([&] {
    untagged = debug::format_log_line("host", "hello");
    debug::set_thread_tag("x");
    tagged = debug::format_log_line("host", "hello");
  }).join();

  std::smatch m;
  ASSERT_TRUE(std::regex_match(untagged, m, std::regex(R"((.*)\n)"))) << untagged;
  // Copied out because `m` is reused for the next match.
  std::string body = m[1];
  ASSERT_TRUE(std::regex_match(body, m, line_shape)) << body;
  EXPECT_EQ(m[1], "host");
  EXPECT_TRUE(std::regex_match(std::string(m[2]), std::regex(R"(tidThreadId\(\d+\))"))) << m[2];
  EXPECT_EQ(m[3], "hello");
  EXPECT_NE(tagged.find(" [host] (t=x) hello\n"), std::string::npos) << tagged;

  // Two untagged threads never share a number.
  std::string first, second;
  // The first thread is gone before the second starts, so the system may hand out the same thread
  // id again; the tags must differ even then.
  std::thread([&] { first = debug::thread_tag(); }).join();
  std::thread([&] { second = debug::thread_tag(); }).join();
  EXPECT_NE(first, second);
}

TEST_F(Log, TaggedThreadsShareTheSyncLogLineByLine) {
  constexpr int threads = 8;
  constexpr int lines = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(debug::with_thread_tag("worker-" + std::to_string(t), [] {
      for (int i = 0; i < lines; ++i) debug::log("test", "line " + std::to_string(i));
    }));
  }
  for (auto& worker : workers) worker.join();

  // The next number expected from each tag. A tag not seen before starts at 0, so each worker's
  // lines must come in order, while lines of different workers may interleave.
  std::map<std::string, int> next;
  for (const auto& line : log_lines()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_shape)) << line;
    EXPECT_EQ(m[1], "test");
    EXPECT_EQ(m[3], "line " + std::to_string(next[m[2]]++)) << line;
  }
  ASSERT_EQ(next.size(), static_cast<std::size_t>(threads));
  // A worker's lost last lines break no sequence above; only the count shows them.
  for (const auto& [tag, count] : next) EXPECT_EQ(count, lines) << tag;
}

TEST_F(Log, EscapingExceptionEndsOnlyItsThread) {
  // An exception leaving a bare std::thread function calls std::terminate. The wrapper has to
  // catch and log it, or the process would end before the next line.
  std::thread(debug::with_thread_tag("doomed", [] { throw std::runtime_error("boom"); })).join();
  debug::log("test", "still here");

  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" [panic] (t=doomed) thread doomed ended by an exception: boom"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("still here"), std::string::npos);
}

// Runs `body` in a child process with standard error on a pipe; answers
// what the child wrote there. The role is set once per process, so each
// case needs a process of its own.
template <class Body>
std::string stderr_of_child(Body body) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    // The child leaves through _exit, which skips exit handlers and static destructors, so the
    // runner's state copied by fork is not torn down twice.
    body();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  // read answers 0 only when no write end is open, hence the parent closed its own first. Draining
  // comes before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST_F(Log, RoleDecidesStandardError) {
  using debug::RunMode;
  struct Case {
    const char* name;
    std::optional<RunMode> mode;
    bool on_stderr;
  };
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"desktop", RunMode::desktop, false},
      {"headless", RunMode::headless, true},
  };
  for (const auto& c : cases) {
    // Each case logs to the same path, so an older line would break the count of one below.
    std::filesystem::remove(debug::sync_log_path());
    std::string err = stderr_of_child([&] {
      if (c.mode) {
        debug::set_run_mode(*c.mode);
        // The role is set once: a second one is ignored.
        debug::set_run_mode(*c.mode == RunMode::headless ? RunMode::desktop : RunMode::headless);
      }
      debug::log("role", c.name);
    });
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(std::string(" [role] ")), std::string::npos);
    // log_lines drops the newline, so it is added again: standard error must get the file's exact
    // bytes.
    EXPECT_EQ(err, c.on_stderr ? lines[0] + "\n" : "") << c.name;
  }
}

TEST_F(Log, SyncLogOnlyWritesTheFile) {
  std::string err = stderr_of_child([] {
    // In this role debug::log does copy to standard error, so silence here is down to sync_log.
    debug::set_run_mode(debug::RunMode::headless);
    debug::sync_log("theme", "system theme changed dark=true");
  });
  EXPECT_EQ(err, "");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" [theme] "), std::string::npos);
}

TEST_F(Log, StartSyncLogEmptiesTheFileFirst) {
  debug::log("old", "before");
  debug::start_sync_log("settings toggle");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" [boot] "), std::string::npos);
  EXPECT_NE(lines[0].find(") sync debug log started (settings toggle)"), std::string::npos)
      << lines[0];
}

TEST_F(Log, MissingTemporaryDirectoryOnlyLosesTheFileCopy) {
  ::setenv("TMPDIR", (dir_ / "gone").c_str(), 1);
  // Both calls must return normally although the file cannot be opened, and neither may create the
  // directory.
  debug::log("test", "nowhere");
  debug::start_sync_log("host session");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone"));
}

TEST(SyncDebugEnv, Values) {
  struct Case {
    const char* value;
    bool on;
  };
  // Matching is exact: `False` and ` 0` differ from the listed words and switch the log on. Bytes
  // that are not UTF-8 count as off, such as 0xC3 followed by 0x28, which is no continuation byte.
  const Case cases[] = {
      {nullptr, false},
      {"", false},
      {"0", false},
      {"no", false},
      {"off", false},
      {"false", false},
      {"False", true},
      {"OFF", true},
      {"yes", true},
      {"1", true},
      {" 0", true},
      {"0 ", true},
      {"\xff", false},
      {"\xc3\x28", false},
      {"\xed\xa0\x80", false},
      {"d\xc3\xa9j\xc3\xa0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug::detail::sync_debug_requested(c.value), c.on)
        << (c.value ? c.value : "(unset)");
  }
}

TEST(SyncDebugEnv, ReadOncePerProcess) {
  ::setenv("QUORVANE_SYNC_DEBUG", "yes", 1);
  // This call fixes the answer for the process, so the later `0` changes nothing. An earlier
  // reader in the same process would fix it before this test could.
  EXPECT_TRUE(debug::sync_debug_from_env());
  ::setenv("QUORVANE_SYNC_DEBUG", "0", 1);
  EXPECT_TRUE(debug::sync_debug_from_env());
  ::unsetenv("QUORVANE_SYNC_DEBUG");
}

TEST(SyncDebugFlag, Switchable) {
  debug::set_sync_debug(true);
  EXPECT_TRUE(debug::sync_debug());
  debug::set_sync_debug(false);
  EXPECT_FALSE(debug::sync_debug());
}

}  // namespace
