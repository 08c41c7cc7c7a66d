// Starting the replacement for real: its arguments, its own session, and the
// failure of a program that is not there. Also the new executable's check
// run on the real build.
#include "host/updater/replacement.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/updater/new_app_check.hpp"
#include "support.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;

// Waits (bounded) for a file that a child writes by renaming it into place.
std::string wait_for(const fs::path& file) {
  for (int i = 0; i < 2000 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Replacement, StartsInASessionOfItsOwnWithTheRunModeArguments) {
  updater_test::TempFolder temp;
  const fs::path script = temp.path() / "new-quorvane";
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo \"$*\" > \"$0.tmp\"\n"
                           "cut -d' ' -f6 /proc/$$/stat >> \"$0.tmp\"\n"
                           "echo $$ >> \"$0.tmp\"\n"
                           // Read with builtins only: while the shell forks a
                           // reader it blocks every signal for a moment itself.
                           "while IFS= read -r line; do case $line in SigBlk:*|SigIgn:*) "
                           "echo \"$line\" >> \"$0.tmp\";; esac; done < /proc/$$/status\n"
                           "mv \"$0.tmp\" \"$0.out\"\n";
  fs::permissions(script, fs::perms(0755));
  // A host that ignores SIGPIPE and blocks a signal in the starting thread.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  sigset_t blocked, mask_before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);
  for (bool headless : {true, false}) {
    fs::remove(temp.path() / "new-quorvane.out");
    ASSERT_TRUE(spawn_replacement(script, headless).ok());
    std::istringstream lines(wait_for(temp.path() / "new-quorvane.out"));
    std::string args, session, pid, blocked_line, ignored_line;
    std::getline(lines, args);
    std::getline(lines, session);
    std::getline(lines, pid);
    std::getline(lines, blocked_line);
    std::getline(lines, ignored_line);
    EXPECT_EQ(blocked_line, "SigBlk:\t0000000000000000");
    // SIGPIPE is signal 13: bit 0x1000 of the ignored set.
    ASSERT_EQ(ignored_line.rfind("SigIgn:\t", 0), 0u) << ignored_line;
    EXPECT_EQ(std::stoull(ignored_line.substr(8), nullptr, 16) & 0x1000, 0u) << ignored_line;
    EXPECT_EQ(args, headless ? "--replace --headless" : "--replace");
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(session, pid);  // the leader of a new session
  }
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  ::sigaction(SIGPIPE, &before, nullptr);
}

TEST(Replacement, AMissingProgramFailsWithTheSystemsText) {
  auto started = spawn_replacement("/nonexistent/quorvane", false);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "could not start /nonexistent/quorvane: No such file or directory");
}

TEST(NewAppCheck, TheRealBuildAnswersItsVersion) {
  // The build under the sanitizers is large; a busy machine starts it slowly.
  const std::chrono::seconds patient(60);
  EXPECT_TRUE(check_new_executable(QUORVANE_EXE, QUORVANE_VERSION, patient).ok());
  auto other = check_new_executable(QUORVANE_EXE, "0.0.1", patient);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "the new quorvane answers \"quorvane " QUORVANE_VERSION
                           "\" rather than \"quorvane 0.0.1\"");
}

TEST(NewAppCheck, RefusesWhatIsNotARunnableProgram) {
  updater_test::TempFolder temp;
  const fs::path copy = temp.path() / "copy";
  fs::copy_file(QUORVANE_EXE, copy);
  fs::permissions(copy, fs::perms(0644));
  const fs::path link = temp.path() / "link";
  fs::create_symlink(QUORVANE_EXE, link);
  const std::pair<fs::path, const char*> rows[] = {
      {temp.path() / "missing", "the new quorvane is not a regular file"},
      {link, "the new quorvane is not a regular file"},
      {copy, "the new quorvane is not executable"},
  };
  for (const auto& [file, error] : rows) {
    auto checked = check_new_executable(file, QUORVANE_VERSION);
    ASSERT_FALSE(checked.ok()) << file;
    EXPECT_EQ(checked.error(), error) << file;
  }
}

}  // namespace
}  // namespace updater
