// Starting a host: a real detached process (a recording script stands in for
// the executable), or the manager's restart when the background host is on;
// the service-run host's hand-over on SIGTERM; and the real `systemctl
// --user` of a machine without a user manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "shared/service/service.hpp"
#include "shared/service/support.hpp"

namespace {

namespace fs = std::filesystem;
using service::BackgroundState;
using service_test::FakeManager;
using service_test::read_file;
using service_test::TempDir;
using service_test::wait_for_file;
using service_test::write_file;
using service_test::write_recording_host;

const std::string launched_unit = "com.quorvane.desktop.background.service";

// The recording script's report as key=value lines.
std::map<std::string, std::string> report_of(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::string text = read_file(file);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

struct Launch : ::testing::Test {
  TempDir temp;
  fs::path exe = temp.path() / "install dir" / "quorvane";
  fs::path unit_dir = temp.path() / "config" / "systemd" / "user";
  fs::path unit_file = unit_dir / launched_unit;
  fs::path support = temp.path() / "data" / "com.quorvane.desktop";
  fs::path started = exe.parent_path() / "started";
  FakeManager manager{unit_file};

  void SetUp() override { write_recording_host(exe); }

  service::Context context() { return service_test::context_under(temp.path(), exe, manager); }
};

TEST_F(Launch, StartsADetachedHostWhenTheBackgroundHostIsUnavailable) {
  manager.reachable = false;
  // A descriptor this process leaves open across exec must not reach the host.
  const fs::path leak = temp.path() / "leaked";
  const int leaked = ::open(leak.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaked, 0);

  const auto pid = service::launch_host(context(), false);
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(pid->has_value());
  ASSERT_TRUE(wait_for_file(started));

  const auto report = report_of(started);
  EXPECT_EQ(report.at("args"), "--host");
  EXPECT_EQ(report.at("pid"), std::to_string(**pid));
  EXPECT_EQ(report.at("sid"), std::to_string(**pid));  // leads a session of its own
  EXPECT_NE(report.at("sid"), std::to_string(::getsid(0)));
  EXPECT_EQ(report.at("cwd"), exe.parent_path().string());
  EXPECT_EQ(report.at("fd 0"), "/dev/null");
  EXPECT_EQ(report.at("fd 1"), "/dev/null");
  EXPECT_EQ(report.at("fd 2"), "/dev/null");
  for (const auto& [key, target] : report) EXPECT_NE(target, leak.string()) << key;
  // Not this process's child: nothing here has to reap it.
  EXPECT_EQ(::waitpid(**pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(fs::exists(support / "background-host-offered"));
}

TEST_F(Launch, AReplacingHostGetsReplaceFirst) {
  manager.reachable = false;
  const auto pid = service::launch_host(context(), true);
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(wait_for_file(started));
  EXPECT_EQ(report_of(started).at("args"), "--replace --host");
}

TEST_F(Launch, AMissingExecutableIsTheError) {
  manager.reachable = false;
  auto missing = context();
  missing.running_exe = temp.path() / "nowhere" / "quorvane";
  const auto pid = service::launch_host(missing, false);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), "could not enter " + (temp.path() / "nowhere").string() +
                             ": No such file or directory");
  auto unknown = context();
  unknown.running_exe = base::fail("current exe: No such file or directory");
  const auto none = service::start_host_process(unknown, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "current exe: No such file or directory");
}

TEST_F(Launch, GoesThroughTheManagerWhenTheBackgroundHostIsOn) {
  write_file(unit_file, *service::agent_unit(exe));
  manager.set_status("loaded", "active", "enabled");
  const auto pid = service::launch_host(context(), true);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_FALSE(pid->has_value());
  EXPECT_EQ(manager.count("enable --now -- " + launched_unit), 1u);
  EXPECT_FALSE(fs::exists(started));
}

TEST_F(Launch, TheFirstLaunchMakesTheOfferAndUsesTheManager) {
  const auto pid = service::launch_host(context(), false);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_FALSE(pid->has_value());
  EXPECT_TRUE(fs::exists(support / "background-host-offered"));
  EXPECT_EQ(service::background_state(context()), BackgroundState::on);
  EXPECT_FALSE(fs::exists(started));
}

TEST_F(Launch, AManagerThatCannotStartItIsTheError) {
  write_file(unit_file, *service::agent_unit(exe));
  manager.set_status("loaded", "active", "enabled");
  manager.refuse_start = true;
  const auto pid = service::launch_host(context(), false);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), "the background host is NeedsApproval after loading it");
}

// Turning the background host off inside the host the manager runs: the unit
// is disabled but not stopped (that would end this process), its file goes,
// and a plain host is started to replace this one, never through the offer,
// which would turn the background host back on.
TEST_F(Launch, TurningOffInsideTheServiceRunHostStartsAPlainReplacement) {
  write_file(unit_file, *service::agent_unit(exe));
  manager.set_status("loaded", "active", "enabled");
  auto in_service = context();
  in_service.service_run = true;
  ASSERT_TRUE(service::set_background_enabled(in_service, false));
  EXPECT_FALSE(fs::exists(unit_file));
  EXPECT_EQ(manager.count("disable -- " + launched_unit), 1u);
  EXPECT_EQ(manager.count("disable --now -- " + launched_unit), 0u);
  EXPECT_EQ(manager.count("enable --now -- " + launched_unit), 0u);
  EXPECT_FALSE(fs::exists(support / "background-host-offered"));
  ASSERT_TRUE(wait_for_file(started));
  EXPECT_EQ(report_of(started).at("args"), "--replace --host");
}

TEST_F(Launch, AReplacementThatCannotStartIsReported) {
  write_file(unit_file, *service::agent_unit(exe));
  auto in_service = context();
  in_service.service_run = true;
  in_service.running_exe = temp.path() / "gone" / "quorvane";
  const auto result = service::set_background_enabled(in_service, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not start a host in its place: could not enter " +
                                (temp.path() / "gone").string() + ": No such file or directory");
}

TEST(StartedAsService, OnlyTheExactArgument) {
  struct Case {
    std::vector<std::string> args;
    bool service;
  };
  const Case cases[] = {
      {{"quorvane", "--host", "--service"}, true},
      {{"quorvane", "--service", "--host"}, true},
      {{"quorvane", "--host"}, false},
      {{"quorvane", "--services", "-service", "--SERVICE"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> copy = c.args;
    std::vector<char*> argv;
    for (auto& arg : copy) argv.push_back(arg.data());
    EXPECT_EQ(service::started_as_service(argv), c.service) << c.args.back();
  }
}

// The real `systemctl --user` of this machine. Where no user manager runs
// (no bus, no runtime folder) it must answer "unavailable", and a launch
// must start the host directly; it must answer in any case.
TEST(RealManager, AnswersWithoutHanging) {
  TempDir temp;
  const fs::path exe = temp.path() / "quorvane";
  write_recording_host(exe);
  auto context =
      service_test::context_under(temp.path(), exe, platform::user_services::system_manager());

  const auto state = service::background_state(context);
  const bool no_manager = std::getenv("XDG_RUNTIME_DIR") == nullptr &&
                          std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr;
  if (!no_manager) GTEST_SKIP() << "a user manager may answer here";
  EXPECT_EQ(state, BackgroundState::unavailable);
  EXPECT_FALSE(service::service_status(context).available);
  const auto on = service::apply_background(context, true, false);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "The background host needs a systemd user session");
  EXPECT_FALSE(fs::exists(*context.unit_dir));

  const auto pid = service::launch_host(context, false);
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(pid->has_value());
  ASSERT_TRUE(wait_for_file(temp.path() / "started"));
  EXPECT_EQ(report_of(temp.path() / "started").at("args"), "--host");
}

// A forked child installs the hand-off and waits; SIGTERM must reach the
// hand-off function (which reports through a pipe and exits 0) instead of
// ending the process.
TEST(SigtermHandoff, SigtermRunsTheHandOff) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    const int out = pipe_fds[1];
    service::install_sigterm_handoff([out] {
      [[maybe_unused]] ssize_t ignored = ::write(out, "h", 1);
      ::_exit(0);
    });
    [[maybe_unused]] ssize_t ignored = ::write(out, "r", 1);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  auto read_one = [&] {
    // A generous bound so a broken hand-off fails the test instead of hanging it.
    pollfd ready{pipe_fds[0], POLLIN, 0};
    if (::poll(&ready, 1, 60'000) != 1) return '?';
    char c = '?';
    return ::read(pipe_fds[0], &c, 1) == 1 ? c : '?';
  };
  EXPECT_EQ(read_one(), 'r');
  ::kill(child, SIGTERM);
  EXPECT_EQ(read_one(), 'h');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(pipe_fds[0]);
}

}  // namespace
