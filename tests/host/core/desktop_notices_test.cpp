// Completion and terminal notices on the desktop: the windows are told when
// there are any; otherwise the host posts through org.freedesktop.
// Notifications on a private session bus (dbus-run-session with a small
// notification service), and a click brings the session forward.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/switches/switches.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/desktop_notices/completion.hpp"
#include "shared/models/desktop_events.hpp"
#include "support/json_lines.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

// Checks who shows a completion or terminal notice: a bound window, or the host itself over D-Bus.
// NotificationService forks a private session bus with a notification script and reads two files
// from its folder, the bus address and the notices logged so far. DesktopNotices points
// DBUS_SESSION_BUS_ADDRESS at that bus before it makes a Core without a keeper. The tests then
// send events through the Core's notices and compare the service's log, the window events in the
// RecordingLink and the sessions it was asked to launch. Posts and clicks pass through another
// process, so their results are polled for.
class NotificationService {
 public:
  explicit NotificationService(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    const std::string script =
        std::string(QUORVANE_SOURCE_DIR) + "/tests/host/core/notification_server.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execlp("dbus-run-session", "dbus-run-session", "--", "/usr/bin/python3", script.c_str(),
               folder_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The address file is the sign that the bus can be used. The child enters its own process
    // group before exec, so once the file exists the destructor has a group to signal. After 60 s
    // without it address_ stays empty, which SetUp reports as a failure.
    eventually([&] { return fs::exists(folder_ / "address"); }, 60s);
    std::ifstream in(folder_ / "address");
    std::getline(in, address_);
  }
  ~NotificationService() {
    // The negative pid signals the whole group, so the script is reached along with
    // dbus-run-session. If fork failed, pid_ is -1 and the kill would go to process 1, hence the
    // check.
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }
  std::vector<nlohmann::json> notices() const {
    return test_support::complete_json_lines(folder_ / "notices.jsonl");
  }
  // Returns the last reading even when the 60 s run out, so it can hold fewer than `count`
  // notices, or more; callers assert the exact size.
  std::vector<nlohmann::json> wait_notices(std::size_t count) const {
    std::vector<nlohmann::json> seen;
    eventually([&] { return (seen = notices()).size() >= count; }, 60s);
    return seen;
  }
  // Closes a notice as a user dismissing it would.
  void close(std::uint32_t id) const {
    const std::string command =
        "gdbus call --session --dest org.freedesktop.Notifications --object-path "
        "/org/freedesktop/Notifications --method org.freedesktop.Notifications.CloseNotification " +
        std::to_string(id) + " >/dev/null";
    // gdbus finds the bus through the variable SetUp set. A failed ASSERT here leaves close()
    // alone; the calling test goes on.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  std::string address_;
};

class DesktopNotices : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // CoreTest does not save this variable. It is copied before the assertion below, so TearDown
    // can put it back even when the service did not start.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus != nullptr) saved_bus_ = bus;
    service_.emplace(dir_ / "bus");
    ASSERT_FALSE(service_->address().empty()) << "no private session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service_->address().c_str(), 1);
    core_ = make_core(false);
  }
  void TearDown() override {
    // The Cores shut down while the private bus still runs and the variable still names it; the
    // service ends after them.
    CoreTest::TearDown();
    service_.reset();
    if (saved_bus_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  // The body selects the kind: without one the notice reads "make finished", with one "Build:
  // passed", and each kind obeys a different switch.
  static models::TerminalCompletionEvent event(const std::string& session, std::string title,
                                               std::optional<std::string> body = std::nullopt) {
    models::TerminalCompletionEvent made;
    made.notice_id = "n-" + session;
    made.session_id = session;
    made.project_id = "work";
    made.title = std::move(title);
    made.started_at = "2026-01-01T00:00:00+00:00";
    made.finished_at = "2026-01-01T00:01:00+00:00";
    made.body = std::move(body);
    return made;
  }
  // Copies under the link's mutex, because a click can add an entry while a test polls.
  std::vector<std::string> launched() {
    std::lock_guard lock(link_->mutex);
    return link_->launched;
  }

  std::optional<NotificationService> service_;
  std::optional<std::string> saved_bus_;
  std::shared_ptr<core::Core> core_;
};

TEST_F(DesktopNotices, WithoutAWindowTheHostPostsAndAClickSurfacesTheSession) {
  core_->notices().notify_desktop_completion(event("s1", "[click] make"));
  auto notices = service_->wait_notices(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["app"], "Quorvane");
  EXPECT_EQ(notices[0]["summary"], "work");
  EXPECT_EQ(notices[0]["body"], "[click] make finished");
  EXPECT_EQ(notices[0]["actions"], nlohmann::json::array({"default", "Open"}));
  EXPECT_EQ(notices[0]["hints"]["desktop-entry"], "com.quorvane.desktop");
  // No desktop application runs: surfacing asks for one that shows it.
  EXPECT_TRUE(eventually([&] { return launched() == std::vector<std::string>{"s1"}; }));
}

TEST_F(DesktopNotices, EachKindHasItsOwnSwitch) {
  ASSERT_TRUE(core_->switches().set(core::switches::Switch::completion_notice_enabled, false).ok());
  // s1 is dropped and s2 posted. Had s1 gone out too, the size or the body checked below would not
  // match.
  core_->notices().notify_desktop_completion(event("s1", "make"));
  core_->notices().notify_desktop_completion(event("s2", "Build", "passed"));
  auto notices = service_->wait_notices(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["body"], "Build: passed") << "only the terminal notice";
  ASSERT_TRUE(core_->switches().set(core::switches::Switch::forward_terminal_notices, false).ok());
  core_->notices().notify_desktop_completion(event("s3", "Build", "passed"));
  ASSERT_TRUE(core_->switches().set(core::switches::Switch::completion_notice_enabled, true).ok());
  core_->notices().notify_desktop_completion(event("s4", "test"));
  // s3 fell to the terminal switch, so the second notice in the log has to be s4's.
  notices = service_->wait_notices(2);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1]["body"], "test finished");
}

TEST_F(DesktopNotices, AWindowIsToldInsteadAndDecidesItself) {
  core::TestSeam::with_inner(*core_, [](core::Inner& inner) { inner.windows.bind("w1", "other"); });
  ASSERT_TRUE(core_->switches().set(core::switches::Switch::completion_notice_enabled, false).ok());
  core_->notices().notify_desktop_completion(event("s1", "make"));
  // Read without polling: the window's event must be recorded by the time the notify call returns,
  // even though the completion switch is off.
  auto events = link_->log("event");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().label, "w1");
  EXPECT_EQ(events.back().name, "desktop-completion");
  EXPECT_EQ(events.back().payload["noticeId"], "n-s1");
  EXPECT_FALSE(events.back().payload.contains("body"));
  // Nothing was posted: the next post is the first the service sees.
  core::TestSeam::with_inner(*core_, [](core::Inner& inner) { inner.windows.remove("w1"); });
  ASSERT_TRUE(core_->switches().set(core::switches::Switch::completion_notice_enabled, true).ok());
  core_->notices().notify_desktop_completion(event("s2", "marker"));
  auto notices = service_->wait_notices(1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["body"], "marker finished");
}

TEST_F(DesktopNotices, SixteenWaitForAClickAndTheSeventeenthDoesNot) {
  for (int i = 1; i <= desktop_notices::kMaxWaiting; ++i) {
    core_->notices().notify_desktop_completion(event("held" + std::to_string(i), "hold"));
  }
  ASSERT_EQ(service_->wait_notices(16).size(), 16u);
  // A notice can reach the log before it is counted as waiting. Without this wait the 17th could
  // still find a free place.
  ASSERT_TRUE(eventually([] { return desktop_notices::waiting_notices() == 16; }));
  core_->notices().notify_desktop_completion(event("s17", "[click] extra"));
  ASSERT_EQ(service_->wait_notices(17).size(), 17u);
  // The service is expected to number notices from 1 in order of arrival, so 1 to 16 are the held
  // ones. Closing one brings the count from 16 to 15 and leaves room for s18.
  service_->close(1);
  ASSERT_TRUE(eventually([] { return desktop_notices::waiting_notices() == 15; }));
  core_->notices().notify_desktop_completion(event("s18", "[click] counted"));
  ASSERT_TRUE(eventually([&] { return !launched().empty(); }));
  EXPECT_EQ(launched(), std::vector<std::string>{"s18"}) << "the 17th did not wait for its click";
  // The count is read without a Core, so it is not tied to this test's; closing the 15 notices
  // still held brings it back to 0.
  for (std::uint32_t id = 2; id <= 16; ++id) service_->close(id);
  EXPECT_TRUE(eventually([] { return desktop_notices::waiting_notices() == 0; }));
}

}  // namespace
}  // namespace core_test
