// Running helpers with bounds, and reading what `systemctl --user show` says.
#include "platform/user_services/user_services.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/user_services/child.hpp"

namespace {

using namespace std::chrono_literals;
using platform::user_services::Bounds;
using platform::user_services::Finished;
using platform::user_services::run_bounded;

// Runs small real programs through run_bounded and checks what comes back: a Finished with exit
// status, signal and captured streams, or an error sentence when the program could not be started
// or did not answer in time. A helper that ran and ended badly is still a value, so the tests
// check the result before they look inside it. The unit status tests build on the same Finished:
// fixed text goes straight to parse_unit_status, then unit_status is driven through a Manager,
// first one with a prepared answer and at the end the system's own.
TEST(RunBounded, ExitStatusAndBothStreams) {
  const auto done = run_bounded({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->exit_status, 3);
  EXPECT_EQ(done->signal, 0);
  EXPECT_EQ(done->out, "out");
  EXPECT_EQ(done->err, "err");
  EXPECT_FALSE(done->success());
  EXPECT_EQ(done->describe(), "exit status 3");
}

TEST(RunBounded, EndedBySignal) {
  // The shell sends signal 9 to itself through $$, its own process id. Death by signal is reported
  // as an outcome with the signal number, not as an error.
  const auto done = run_bounded({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->signal, 9);
  EXPECT_EQ(done->describe(), "signal 9");
}

TEST(RunBounded, NullInputAndNoInheritedDescriptors) {
  const int leaked = ::open("/dev/zero", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 0);
  // A descriptor that leaked into the helper would add a line to the listing, so the exact text
  // proves that 0, 1 and 2 are the only ones open.
  const auto done = run_bounded({"sh", "-c", "readlink /proc/$$/fd/0; ls /proc/$$/fd"});
  ::close(leaked);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "/dev/null\n0\n1\n2\n");
}

TEST(RunBounded, OutputBeyondTheLimitIsDropped) {
  // head must end with success although only 1000 of its 100000 bytes are kept, so the surplus has
  // to be read and thrown away. Closing the pipe at the limit would make head's writes fail
  // instead.
  const auto done = run_bounded({"head", "-c", "100000", "/dev/zero"}, Bounds{10'000ms, 1000});
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->success());
  EXPECT_EQ(done->out.size(), 1000u);
}

TEST(RunBounded, AProgramThatIsNotThere) {
  const auto done = run_bounded({"quorvane-no-such-program"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "could not find quorvane-no-such-program on the PATH");
  // A name with a slash is a path and is not looked up on the PATH, so the failure carries the
  // system's reason instead of the "could not find" sentence.
  const auto by_path = run_bounded({"/nonexistent/program"});
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error(), "could not start /nonexistent/program: No such file or directory");
}

// The helper and what it started are killed when the bound passes; the
// outcome is asserted, not how long it took.
TEST(RunBounded, AHelperThatDoesNotAnswerIsKilled) {
  // The background sleep inherits the shell's output streams. Killing the shell alone would leave
  // a process that holds them open for up to 600 seconds.
  const auto done = run_bounded({"sh", "-c", "sleep 600 & sleep 600"}, Bounds{200ms, 1024});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "sh did not answer within 200 ms");
}

TEST(UnitStatus, ParsesShowOutput) {
  struct Case {
    std::string text;
    std::string load, active, file;
    bool known, enabled, running;
  };
  // "activating" counts as running and "enabled-runtime" as enabled, while "failed" and "inactive"
  // are not running. The last row shows what the parser tolerates: any order, unknown keys, a line
  // without "=", no final newline, and a missing ActiveState, which stays empty.
  const Case cases[] = {
      {"LoadState=loaded\nActiveState=active\nUnitFileState=enabled\n", "loaded", "active",
       "enabled", true, true, true},
      {"LoadState=loaded\nActiveState=activating\nUnitFileState=enabled-runtime\n", "loaded",
       "activating", "enabled-runtime", true, true, true},
      {"LoadState=loaded\nActiveState=failed\nUnitFileState=enabled\n", "loaded", "failed",
       "enabled", true, true, false},
      {"LoadState=loaded\nActiveState=inactive\nUnitFileState=disabled\n", "loaded", "inactive",
       "disabled", true, false, false},
      {"LoadState=not-found\nActiveState=inactive\nUnitFileState=\n", "not-found", "inactive", "",
       false, false, false},
      {"UnitFileState=enabled\nOther=x\nnoise\nLoadState=loaded", "loaded", "", "enabled", true,
       true, false},
  };
  for (const auto& c : cases) {
    const auto status = platform::user_services::parse_unit_status(c.text);
    EXPECT_EQ(status.load_state, c.load) << c.text;
    EXPECT_EQ(status.active_state, c.active) << c.text;
    EXPECT_EQ(status.unit_file_state, c.file) << c.text;
    EXPECT_EQ(status.known(), c.known) << c.text;
    EXPECT_EQ(status.enabled(), c.enabled) << c.text;
    EXPECT_EQ(status.running(), c.running) << c.text;
  }
}

// Stands in for systemctl: it keeps the arguments of each call and gives the same prepared answer
// every time, so no process is started.
class Recorded final : public platform::user_services::Manager {
 public:
  explicit Recorded(base::Result<Finished> answer) : answer_(std::move(answer)) {}
  std::vector<std::vector<std::string>> calls;
  base::Result<Finished> systemctl(const std::vector<std::string>& args) override {
    calls.push_back(args);
    return answer_;
  }

 private:
  base::Result<Finished> answer_;
};

TEST(UnitStatus, AsksShowForTheThreeProperties) {
  Recorded manager(
      Finished{0, 0, "LoadState=loaded\nActiveState=active\nUnitFileState=enabled\n", ""});
  const auto status = platform::user_services::unit_status(manager, "x.service");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->running());
  // One call fetches all three properties. The "--" ends the options, so a unit name that begins
  // with a dash is not read as one.
  EXPECT_EQ(manager.calls,
            (std::vector<std::vector<std::string>>{
                {"show", "--property=LoadState,ActiveState,UnitFileState", "--", "x.service"}}));
}

TEST(UnitStatus, NoManagerIsAnError) {
  // A non-zero exit turns into an error whose text is what the helper wrote to its error stream,
  // without the final newline.
  Recorded no_bus(Finished{1, 0, "", "Failed to connect to bus: No medium found\n"});
  const auto status = platform::user_services::unit_status(no_bus, "x.service");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to connect to bus: No medium found");

  // With nothing on the error stream, the sentence is built from the command and its exit status,
  // so the error is not left empty.
  Recorded silent(Finished{1, 0, "", ""});
  EXPECT_EQ(platform::user_services::unit_status(silent, "x.service").error(),
            "systemctl --user show ended with exit status 1");

  // If systemctl could not be run at all, the manager's own error is passed on unchanged.
  Recorded missing(base::fail("could not start systemctl: No such file or directory"));
  EXPECT_EQ(platform::user_services::unit_status(missing, "x.service").error(),
            "could not start systemctl: No such file or directory");
}

// On a machine without a user manager the real `systemctl --user` says so
// and returns; on one with a manager it answers for an unknown unit.
TEST(UnitStatus, TheRealManagerAnswers) {
  const auto status = platform::user_services::unit_status(
      platform::user_services::system_manager(), "quorvane-test-no-such-unit.service");
  // With neither variable set there is no user bus to find, so an error is required. With either
  // one set the manager may still be out of reach, so an error is accepted and only an actual
  // answer is checked.
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr &&
      std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.error().empty());
  } else if (status) {
    EXPECT_FALSE(status->known());
  }
}

}  // namespace
