// The background host's state read from recorded manager answers, and its
// switch: the unit file written and removed whole, the manager's verbs in
// order, the one-time offer and the kick-start.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/codec/codec.hpp"
#include "shared/service/service.hpp"
#include "shared/service/support.hpp"

namespace {

namespace fs = std::filesystem;
using service::BackgroundState;
using service_test::FakeManager;
using service_test::names_in;
using service_test::read_file;
using service_test::TempDir;
using service_test::write_file;

const std::string unit = "com.quorvane.desktop.background.service";
// The state query exactly as the fake manager records it; the "--" ends the options, so the unit's
// name cannot be read as one.
const std::string show = "show --property=LoadState,ActiveState,UnitFileState -- " + unit;

// Each test gets its own temporary tree and fake manager. The members are initialized in the order
// written, so temp must stay before the paths built from it, and unit_file before the manager that
// takes it.
struct BackgroundHost : ::testing::Test {
  TempDir temp;
  // The folder has a space and a percent sign because both have a meaning of their own in a unit
  // file's command line.
  fs::path exe = temp.path() / "My Apps 100%" / "quorvane";
  fs::path unit_dir = temp.path() / "config" / "systemd" / "user";
  fs::path unit_file = unit_dir / unit;
  fs::path support = temp.path() / "data" / "com.quorvane.desktop";
  FakeManager manager{unit_file};
  std::vector<std::chrono::milliseconds> pauses;

  service::Context context() {
    auto c = service_test::context_under(temp.path(), exe, manager);
    // Delays are recorded instead of slept, so retry loops cost no time and their number and
    // length can be compared. The function refers to this fixture, so a context must not outlive
    // it.
    c.pause = [this](std::chrono::milliseconds delay) { pauses.push_back(delay); };
    return c;
  }

  // The result is used without a check, which needs an executable path that a unit can hold.
  std::string expected_unit() { return *service::agent_unit(exe); }

  void install_running_unit() {
    write_file(unit_file, expected_unit());
    manager.set_status("loaded", "active", "enabled");
  }
};

// A switch waits for the one in progress: the unit file and the manager are
// never changed by two at once.
TEST_F(BackgroundHost, ASwitchWaitsForTheOneInProgress) {
  // Empty until the switch has returned, which tells "still waiting" apart from a failure.
  std::optional<base::Result<void>> switched;
  std::thread change;
  {
    // The lock is taken before the thread starts, so the switch cannot get ahead of it.
    auto held = service::unit_lock().lock();
    change = std::thread([&] { switched = service::set_background_enabled(context(), true); });
    // Gives the thread time to reach the lock; a switch that did not wait would have written the
    // file by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(unit_file));
  }
  // The join has to come after the block that holds the lock: inside it, the thread would wait for
  // the lock and the test for the thread. It also makes reading the result from this thread sound.
  change.join();
  ASSERT_TRUE(switched && *switched) << (switched ? switched->error() : "");
  EXPECT_EQ(read_file(unit_file), expected_unit());
}

TEST_F(BackgroundHost, StateFromTheManagersAnswers) {
  struct Case {
    const char* what;
    bool file;
    const char* load;
    const char* active;
    const char* file_state;
    BackgroundState state;
  };
  // With the unit file present, "on" takes an enabled unit that is active or activating; the other
  // answers mean needs_approval. Without the file the state is off, even if the manager still runs
  // the unit.
  const Case cases[] = {
      {"active", true, "loaded", "active", "enabled", BackgroundState::on},
      {"restarting", true, "loaded", "activating", "enabled", BackgroundState::on},
      {"inactive", true, "loaded", "inactive", "enabled", BackgroundState::needs_approval},
      {"failed", true, "loaded", "failed", "enabled", BackgroundState::needs_approval},
      {"running, not enabled", true, "loaded", "active", "disabled",
       BackgroundState::needs_approval},
      {"not read yet", true, "not-found", "inactive", "", BackgroundState::needs_approval},
      {"no file", false, "not-found", "inactive", "", BackgroundState::off},
      {"no file, still running", false, "loaded", "active", "enabled", BackgroundState::off},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Clears the file of the previous row; the error code keeps a failed removal from throwing.
    fs::remove(unit_file, ignored);
    if (c.file) write_file(unit_file, expected_unit());
    manager.set_status(c.load, c.active, c.file_state);
    EXPECT_EQ(service::background_state(context()), c.state) << c.what;
  }
}

TEST_F(BackgroundHost, UnavailableWithoutManagerAppOrHome) {
  // The unit is in perfect order, so each unavailable below comes from the one thing taken away.
  install_running_unit();
  auto no_manager = context();
  // The context was made before this change and still sees it: the manager is asked at the time of
  // the call.
  manager.reachable = false;
  EXPECT_EQ(service::background_state(no_manager), BackgroundState::unavailable);
  manager.reachable = true;
  auto no_app = context();
  no_app.host_exe.reset();
  EXPECT_EQ(service::background_state(no_app), BackgroundState::unavailable);
  auto no_home = context();
  no_home.unit_dir.reset();
  EXPECT_EQ(service::background_state(no_home), BackgroundState::unavailable);
}

TEST_F(BackgroundHost, StatusRecord) {
  struct Case {
    bool file;
    bool reachable;
    const char* active;
    const char* json;
  };
  // A unit that failed is reported as enabled and needing approval at once. Without a manager both
  // are false, although the unit file exists.
  const Case cases[] = {
      {false, true, "inactive", R"({"enabled":false,"needsApproval":false,"available":true})"},
      {true, true, "active", R"({"enabled":true,"needsApproval":false,"available":true})"},
      {true, true, "failed", R"({"enabled":true,"needsApproval":true,"available":true})"},
      {true, false, "active", R"({"enabled":false,"needsApproval":false,"available":false})"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove(unit_file, ignored);
    if (c.file) write_file(unit_file, expected_unit());
    manager.reachable = c.reachable;
    manager.set_status("loaded", c.active, "enabled");
    EXPECT_EQ(codec::to_text(service::service_status(context())), c.json);
  }
}

TEST_F(BackgroundHost, TurningOnWritesExactlyTheUnitAndStartsIt) {
  write_file(unit_dir / "someone-else.service", "[Service]\n");
  const auto state = service::apply_background(context(), true, false);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, BackgroundState::on);
  EXPECT_EQ(read_file(unit_file), expected_unit());
  // The folder holds just the unit and the other file, so nothing temporary is left from the
  // writing.
  EXPECT_EQ(names_in(unit_dir), (std::set<std::string>{unit, "someone-else.service"}));
  EXPECT_EQ(read_file(unit_dir / "someone-else.service"), "[Service]\n");
  // The order matters: daemon-reload makes the manager read the new file before enable --now
  // starts it, and the last query gives the state that is returned. There was nothing to stop, so
  // no disable appears.
  EXPECT_EQ(manager.calls, (std::vector<std::string>{show, show, "daemon-reload",
                                                     "enable --now -- " + unit, show}));
  // The first try worked, so there was no delay between tries.
  EXPECT_TRUE(pauses.empty());
}

TEST_F(BackgroundHost, TurningOnAgainLeavesARunningCurrentUnitAlone) {
  ASSERT_TRUE(service::apply_background(context(), true, false));
  manager.calls.clear();
  const auto again = service::apply_background(context(), true, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, BackgroundState::on);
  // One query is all it takes: the file is current and the unit runs, so nothing is written,
  // reloaded or restarted.
  EXPECT_EQ(manager.calls, std::vector<std::string>{show});

  manager.calls.clear();
  // With the last argument true, even a current running unit is stopped and started again.
  const auto forced = service::apply_background(context(), true, true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(*forced, BackgroundState::on);
  EXPECT_EQ(manager.count("disable --now -- " + unit), 1u);
  EXPECT_EQ(manager.count("enable --now -- " + unit), 1u);
}

// The manager's answers alone would mean "on"; it is the file's text, naming another executable,
// that causes the restart. Enabling alone would leave the old process running, so the unit is
// disabled first.
TEST_F(BackgroundHost, AnOutdatedUnitIsRewrittenAndRestarted) {
  write_file(unit_file, "[Service]\nExecStart=/old/quorvane --host --service\n");
  manager.set_status("loaded", "active", "enabled");
  const auto state = service::apply_background(context(), true, false);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, BackgroundState::on);
  EXPECT_EQ(read_file(unit_file), expected_unit());
  EXPECT_EQ(manager.count("disable --now -- " + unit), 1u);
  EXPECT_EQ(manager.count("enable --now -- " + unit), 1u);
}

TEST_F(BackgroundHost, AStartThatNeverWorksIsTriedFortyTimesThenReported) {
  manager.refuse_start = true;
  const auto state = service::apply_background(context(), true, false);
  ASSERT_TRUE(state) << state.error();
  // Running out of tries is not an error: the call succeeds and the state tells that the unit does
  // not run.
  EXPECT_EQ(*state, BackgroundState::needs_approval);
  EXPECT_EQ(manager.count("enable --now -- " + unit), 40u);
  // The pauses lie between the tries, so 40 tries make 39 pauses of 500 ms, or 19.5 seconds in
  // all, with none after the last.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(39, std::chrono::milliseconds(500)));
}

TEST_F(BackgroundHost, BootoutWaitsBoundedForAUnitThatStays) {
  install_running_unit();
  // The fake keeps the unit loaded despite the disable.
  manager.stubborn = true;
  service::bootout_background_host(context());
  EXPECT_EQ(manager.count("disable --now -- " + unit), 1u);
  // The stop is asked for once and then watched: 40 pauses of 250 ms, 10 seconds in all, after
  // which the call returns although the unit is still there.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(40, std::chrono::milliseconds(250)));
}

TEST_F(BackgroundHost, TurningOffStopsAndRemovesOnlyTheUnit) {
  install_running_unit();
  write_file(unit_dir / "someone-else.service", "[Service]\n");
  const auto state = service::apply_background(context(), false, false);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, BackgroundState::off);
  EXPECT_EQ(names_in(unit_dir), std::set<std::string>{"someone-else.service"});
  // The unit is stopped while its file still exists, the second query looks whether it has gone,
  // and daemon-reload comes last so that the manager forgets the removed file.
  EXPECT_EQ(manager.calls,
            (std::vector<std::string>{show, "disable --now -- " + unit, show, "daemon-reload"}));
  EXPECT_EQ(service::background_state(context()), BackgroundState::off);
}

// A failed unit does not run but is still enabled, and the manager could start it again later, so
// turning off must disable it as well.
TEST_F(BackgroundHost, TurningOffAFailedUnitStillDisablesIt) {
  write_file(unit_file, expected_unit());
  manager.set_status("loaded", "failed", "enabled");
  ASSERT_TRUE(service::apply_background(context(), false, false));
  EXPECT_EQ(manager.count("disable --now -- " + unit), 1u);
  EXPECT_FALSE(fs::exists(unit_file));
}

// Turning off what is already off succeeds, and the manager is not asked to stop anything.
TEST_F(BackgroundHost, TurningOffWhenAlreadyOffAnswersOff) {
  const auto state = service::apply_background(context(), false, false);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, BackgroundState::off);
  EXPECT_EQ(manager.count("disable --now -- " + unit), 0u);
}

TEST_F(BackgroundHost, TurningOnFailsPlainlyWhenItCannotWork) {
  auto no_app = context();
  no_app.host_exe.reset();
  auto no_home = context();
  no_home.unit_dir.reset();
  auto bad_path = context();
  // The apostrophe makes this path one that is refused for a unit.
  bad_path.host_exe = temp.path() / "it's" / "quorvane";
  struct Case {
    service::Context context;
    bool reachable;
    std::string error;
  };
  const Case cases[] = {
      {no_app, true, "The background host needs the installed app"},
      {no_home, true, "no home folder"},
      {context(), false, "The background host needs a systemd user session"},
      {bad_path, true,
       "The background host cannot run from a path with quotes, backslashes or control "
       "characters: " +
           bad_path.host_exe->string()},
  };
  for (const auto& c : cases) {
    manager.reachable = c.reachable;
    manager.calls.clear();
    const auto state = service::apply_background(c.context, true, false);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), c.error);
    // The refusals come before anything is written: not even the unit's folder has been created.
    EXPECT_FALSE(fs::exists(unit_dir));
    EXPECT_EQ(manager.count("enable --now -- " + unit), 0u);
  }
  EXPECT_TRUE(pauses.empty());
}

TEST_F(BackgroundHost, AWriteFailureIsTheSystemsText) {
  // A plain file stands where a folder is needed, so "user" cannot be created below it.
  write_file(temp.path() / "config" / "systemd", "not a folder");
  const auto state = service::apply_background(context(), true, false);
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("Not a directory"), std::string::npos) << state.error();
}

TEST_F(BackgroundHost, TheOfferIsMadeOncePerUser) {
  const fs::path marker = support / "background-host-offered";
  EXPECT_TRUE(service::offer_once_in_background(context()));
  EXPECT_TRUE(fs::exists(marker));
  // The marker is an empty file; what counts is that it exists.
  EXPECT_EQ(fs::file_size(marker), 0u);
  EXPECT_EQ(read_file(unit_file), expected_unit());

  // Turned off by the user: the marker keeps it off.
  ASSERT_TRUE(service::apply_background(context(), false, false));
  // Forgets the calls made so far, so the count below covers the second offer alone.
  manager.calls.clear();
  EXPECT_FALSE(service::offer_once_in_background(context()));
  EXPECT_FALSE(fs::exists(unit_file));
  EXPECT_EQ(manager.count("enable --now -- " + unit), 0u);

  // Deleting the marker lets the offer be made again.
  fs::remove(marker);
  EXPECT_TRUE(service::offer_once_in_background(context()));
  EXPECT_TRUE(fs::exists(unit_file));
}

TEST_F(BackgroundHost, AnExistingMarkerKeepsItOffEvenIfNeverOn) {
  // The marker decides by itself: there has never been a unit file here, and still no offer is
  // made.
  write_file(support / "background-host-offered", "");
  EXPECT_FALSE(service::offer_once_in_background(context()));
  EXPECT_FALSE(fs::exists(unit_file));
}

TEST_F(BackgroundHost, TheOfferIsNotMadeWhenUnavailableOrWaiting) {
  manager.reachable = false;
  EXPECT_FALSE(service::offer_once_in_background(context()));
  // No marker is left, so the offer can still be made once the manager answers.
  EXPECT_FALSE(fs::exists(support / "background-host-offered"));
  manager.reachable = true;
  write_file(unit_file, expected_unit());
  // A unit that waits for approval is left as it is, again without a marker.
  manager.set_status("loaded", "failed", "enabled");
  EXPECT_FALSE(service::offer_once_in_background(context()));
  EXPECT_FALSE(fs::exists(support / "background-host-offered"));
}

TEST_F(BackgroundHost, AFailedOfferAnswersFalse) {
  write_file(temp.path() / "config" / "systemd", "not a folder");
  EXPECT_FALSE(service::offer_once_in_background(context()));
  // The marker is there although switching on failed, so a failed offer counts as made and is not
  // repeated at the next start.
  EXPECT_TRUE(fs::exists(support / "background-host-offered"));
}

TEST_F(BackgroundHost, KickstartInTheServiceRunHostRestartsTheUnit) {
  install_running_unit();
  auto in_service = context();
  // With this set, the whole job is a single restart. A host that runs as the unit would be ended
  // by disable --now before it could enable the unit again.
  in_service.service_run = true;
  ASSERT_TRUE(service::kickstart_background_host(in_service));
  EXPECT_EQ(manager.calls, std::vector<std::string>{"restart -- " + unit});

  // The manager's exit status is passed on in the error together with the command.
  manager.restart_status = 5;
  const auto refused = service::kickstart_background_host(in_service);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "systemctl --user restart com.quorvane.desktop.background.service exited with exit "
            "status 5");
}

// Outside the service run the unit is taken down and brought up again with disable and enable
// instead of one restart.
TEST_F(BackgroundHost, KickstartElsewhereReloadsTheUnit) {
  install_running_unit();
  ASSERT_TRUE(service::kickstart_background_host(context()));
  EXPECT_EQ(manager.count("disable --now -- " + unit), 1u);
  EXPECT_EQ(manager.count("enable --now -- " + unit), 1u);

  // Here a unit that does not come up is an error that names the state reached, whereas
  // apply_background returns that state as a success.
  manager.refuse_start = true;
  const auto failed = service::kickstart_background_host(context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the background host is NeedsApproval after loading it");

  // A missing manager is reported as such, ahead of the refused start that is still set.
  manager.reachable = false;
  const auto absent = service::kickstart_background_host(context());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "The background host needs a systemd user session");
}

TEST_F(BackgroundHost, TheSwitchTurnsOnAndOffOutsideTheServiceRunHost) {
  ASSERT_TRUE(service::set_background_enabled(context(), true));
  EXPECT_EQ(service::background_state(context()), BackgroundState::on);
  ASSERT_TRUE(service::set_background_enabled(context(), false));
  EXPECT_EQ(service::background_state(context()), BackgroundState::off);
  auto no_app = context();
  no_app.host_exe.reset();
  // The refusal is the same text that apply_background gives.
  const auto refused = service::set_background_enabled(no_app, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The background host needs the installed app");
}

}  // namespace

namespace {

// A host's start brings the manager in line with the unit file: a unit whose
// file is gone is booted out, one that runs another executable or does not
// run is pointed at this one, and a current running unit, an absent one or a
// missing manager are left alone.
TEST_F(BackgroundHost, TheStartReconcileMendsOnlyWhatIsOff) {
  using Kind = service::Reconciled::Kind;
  struct Case {
    const char* what;
    std::optional<std::string> file;  // the unit file's text; none for no file
    std::string load, active, file_state;
    bool reachable;
    Kind kind;
    bool runs_current_unit;  // afterwards
  };
  // A well-formed unit that names another executable; its text differs from the expected one,
  // which is what marks it as outdated.
  const std::string old_unit = "[Service]\nExecStart=/old/quorvane --host --service\n";
  const Case cases[] = {
      {"current and running", expected_unit(), "loaded", "active", "enabled", true, Kind::nothing,
       true},
      {"never turned on", std::nullopt, "not-found", "inactive", "", true, Kind::nothing, false},
      {"file gone, still enabled", std::nullopt, "loaded", "active", "enabled", true,
       Kind::booted_out, false},
      {"another executable", old_unit, "loaded", "active", "enabled", true, Kind::pointed, true},
      {"current but stopped", expected_unit(), "loaded", "inactive", "disabled", true,
       Kind::pointed, true},
      {"no manager", old_unit, "loaded", "active", "enabled", false, Kind::nothing, false},
  };
  // The rows share one fixture, so file, manager state, reachability and recorded calls are all
  // set anew for each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(unit_file);
    if (c.file) write_file(unit_file, *c.file);
    manager.set_status(c.load, c.active, c.file_state);
    manager.reachable = c.reachable;
    manager.calls.clear();
    const auto done = service::reconcile_background_host(context());
    EXPECT_EQ(done.kind, c.kind) << done.error;
    // The current unit runs when the manager calls it active and the file exists with the expected
    // text. The existence test comes first so that a missing file is not read. In the row without
    // a manager the old text stays, so the answer is false.
    EXPECT_EQ(manager.active_state == "active" && fs::exists(unit_file) &&
                  read_file(unit_file) == expected_unit(),
              c.runs_current_unit);
    if (c.kind == Kind::booted_out) {
      // With the file gone there is nothing to point at this executable, so the unit is stopped
      // and disabled once.
      EXPECT_EQ(manager.count("disable --now -- " + unit), 1u);
    }
  }
  // An executable the manager cannot run is reported with the reason.
  write_file(unit_file, old_unit);
  // The last row left the manager unreachable, which would answer "nothing" before the path is
  // looked at.
  manager.reachable = true;
  manager.set_status("loaded", "active", "enabled");
  auto quoted = context();
  quoted.host_exe = temp.path() / "a \"b\"" / "quorvane";
  const auto refused = service::reconcile_background_host(quoted);
  EXPECT_EQ(refused.kind, Kind::failed);
  EXPECT_TRUE(refused.error.starts_with("The background host cannot run from a path"))
      << refused.error;
  // The path is refused before the unit is touched, so the old file keeps its text.
  EXPECT_EQ(read_file(unit_file), old_unit);
}

}  // namespace
