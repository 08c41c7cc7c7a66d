// The application's logic that needs no window: the quit question, the
// reveal plan and the opener's schemes, geometry debounce and placement, the
// Connection's slots and notes, the command table's names.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/client/app.hpp"
#include "app/client/connection.hpp"
#include "app/client/geometry.hpp"
#include "app/client/quit.hpp"
#include "app/client/reveal.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace client {
namespace {

using Json = nlohmann::json;

// A host that answers get_state and session_running_programs from tables.
HostCall host(Json state, std::map<std::string, Json> programs) {
  // The tables are captured by value, so the returned call can outlive host's arguments. Anything
  // but get_state is taken as a question about one session and needs a string sessionId, since get
  // throws on another type. An id that is not in the table gives a call that got through but
  // brought no value.
  return [state, programs](const std::string& op, const Json& args) -> HostAnswer {
    if (op == "get_state") return {true, state};
    auto it = programs.find(args["sessionId"].get<std::string>());
    if (it == programs.end()) return {true, std::nullopt};
    return {true, it->second};
  };
}

TEST(Quit, OneProgramInOneTab) {
  Json state{{"sessions", Json::array({{{"id", "a"}, {"status", "running"}},
                                       {{"id", "b"}, {"status", "exited"}}})}};
  // Session "b" has a program in the table too, but it has exited, so "x" must not appear and the
  // wording stays singular.
  auto survey =
      survey_programs(host(state, {{"a", Json::array({"vim"})}, {"b", Json::array({"x"})}}));
  auto q = quit_question(survey);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->title, "Terminate running processes in this tab?");
  EXPECT_EQ(q->text, "Quitting Quorvane will terminate the running process: vim.");
}

TEST(Quit, NamesOnceAcrossTabs) {
  Json state{{"sessions", Json::array({{{"id", "a"}, {"status", "running"}},
                                       {{"id", "b"}, {"status", "running"}},
                                       {{"id", 7}, {"status", "running"}}})}};
  // Wrongly typed entries are passed over: the session with the number 7 as id is not counted, so
  // tabs is 2, and the 3 among the programs is not named. "sleep" runs in both tabs but is listed
  // once.
  auto survey = survey_programs(
      host(state, {{"a", Json::array({"sleep", "top"})}, {"b", Json::array({"sleep", 3})}}));
  EXPECT_EQ(survey.programs.tabs, 2);
  auto q = quit_question(survey);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->title, "Terminate running processes in these tabs?");
  EXPECT_EQ(q->text, "Quitting Quorvane will terminate the running processes: sleep, top.");
}

TEST(Quit, NoQuestionWithoutProgramsOrWhenTurnedOff) {
  Json running{{"sessions", Json::array({{{"id", "a"}, {"status", "running"}}})}};
  EXPECT_FALSE(quit_question(survey_programs(host(running, {{"a", Json::array()}}))));
  // The program list would be enough for a question here, so only the setting can suppress it.
  Json off = running;
  off["confirmCloseRunning"] = false;
  EXPECT_FALSE(quit_question(survey_programs(host(off, {{"a", Json::array({"vim"})}}))));
}

TEST(Quit, OnlyAMissingConnectionSkipsTheQuestion) {
  // The first member says whether the call reached a host at all, the second holds its answer.
  // False skips the question; true without an answer still asks, with a text that admits the list
  // is unknown.
  auto unsent = [](const std::string&, const Json&) { return HostAnswer{false, std::nullopt}; };
  EXPECT_EQ(survey_programs(unsent).kind, QuitSurvey::Kind::no_host);
  EXPECT_FALSE(quit_question(survey_programs(unsent)));
  // Connected, but get_state timed out or failed: ask all the same.
  auto silent = [](const std::string&, const Json&) { return HostAnswer{true, std::nullopt}; };
  auto q = quit_question(survey_programs(silent));
  ASSERT_TRUE(q);
  EXPECT_NE(q->text.find("could not list"), std::string::npos);
}

TEST(Reveal, PlansAFolderToOpen) {
  test_support::TempDir home;
  // The "~" in the paths below is resolved through HOME, so the test points it at its own folder.
  test_support::ScopedEnv env("HOME", home.path().string());
  std::filesystem::create_directories(home / "proj");
  std::ofstream(home / "proj" / "notes.txt") << "x";

  auto folder = plan_reveal("~/proj");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->folder, (home / "proj").string());
  EXPECT_FALSE(folder->file);

  auto file = plan_reveal("~/proj/notes.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->folder, (home / "proj").string());
  EXPECT_EQ(file->file, (home / "proj" / "notes.txt").string());

  // A file that is gone is no error as long as its folder exists: the plan then opens the folder
  // and names no file. Only a missing folder, as in the next case, makes the plan fail.
  auto missing_file = plan_reveal((home / "proj" / "gone.txt").string());
  ASSERT_TRUE(missing_file);
  EXPECT_FALSE(missing_file->file);

  auto no_folder = plan_reveal((home / "nope" / "x").string());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), (home / "nope").string() + " is not there.");

  auto bare = plan_reveal("notes.txt");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "notes.txt has no folder to open it from.");
}

TEST(Reveal, TheOpenerTakesOnlyFourSchemes) {
  for (const char* yes : {"https://example.org", "HTTP://x", "mailto:a@b", "tel:+1"}) {
    EXPECT_TRUE(opener_allows(yes)) << yes;
  }
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "quorvane://app/",
                         "/usr/bin/xterm", "ftp://x", ""}) {
    EXPECT_FALSE(opener_allows(no)) << no;
  }
  EXPECT_EQ(file_uri("/a b/c"), "file:///a%20b/c");
}

TEST(Geometry, ABurstOfMovesGivesOneReportOfTheLast) {
  GeometryDebounce debounce;
  // Time is passed in rather than read from a clock, so the test needs no sleeping and the limits
  // below can be checked to the millisecond.
  auto t = GeometryDebounce::Clock::time_point{} + std::chrono::hours(1);
  desktop_pipe::ObservedWindow w;
  for (int i = 0; i < 3; ++i) {
    w.x = i;
    debounce.observe(w, t + std::chrono::milliseconds(100 * i));
    EXPECT_FALSE(debounce.due(t + std::chrono::milliseconds(100 * i + 50)));
  }
  // The last move came at 200 ms and each move restarts the wait of 500 ms, so nothing is due at
  // 699 ms and the report is due at 700 ms.
  EXPECT_FALSE(debounce.due(t + std::chrono::milliseconds(200 + 499)));
  auto sent = debounce.due(t + std::chrono::milliseconds(200 + 500));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->x, 2);
  // Handing out the report uses it up, so much later there is still nothing more to send.
  EXPECT_FALSE(debounce.due(t + std::chrono::hours(2)));
}

TEST(Geometry, APositionOffEveryMonitorComesBackOnScreen) {
  std::vector<Area> screens{{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
  // The second monitor ends at 1920 + 1280 = 3200, so x = 3500 lies beyond both. The window is
  // then centred on the first one: (1920 - 800) / 2 = 560 and (1050 - 600) / 2 = 225.
  desktop_pipe::Placement p{{800, 600}, desktop_pipe::Pair{3500, 200}, false};
  auto moved = clamp_to_screens(p, screens);
  ASSERT_TRUE(moved.position);
  EXPECT_EQ((*moved.position)[0], 560);
  EXPECT_EQ((*moved.position)[1], 225);
  // A title bar still on the second monitor stays where it was.
  desktop_pipe::Placement kept{{800, 600}, desktop_pipe::Pair{2500, 900}, false};
  // At 2500, 900 the lower part of the window hangs below the monitor's 1024, yet it is not moved,
  // since only the title bar has to be within reach.
  EXPECT_EQ((*clamp_to_screens(kept, screens).position)[0], 2500);
  // Above every monitor: the title bar is out of reach.
  desktop_pipe::Placement above{{800, 600}, desktop_pipe::Pair{100, -40}, false};
  EXPECT_EQ((*clamp_to_screens(above, screens).position)[1], 225);
  desktop_pipe::Placement none{{800, 600}, std::nullopt, false};
  EXPECT_FALSE(clamp_to_screens(none, screens).position);
}

TEST(Geometry, TaskbarStatesShowABarOrNone) {
  struct Case {
    std::uint8_t state;
    std::uint32_t progress;
    std::optional<double> shown;
  };
  // Percentages become fractions and stop at 1.0, so 250 gives 1.0 and 40 gives 0.4. States 0 and
  // 3 and the unknown 9 show no bar, whatever the progress says.
  for (Case c : {Case{1, 250, 1.0}, Case{1, 40, 0.4}, Case{2, 7, 0.07}, Case{4, 100, 1.0},
                 Case{0, 50, std::nullopt}, Case{3, 0, std::nullopt}, Case{9, 50, std::nullopt}}) {
    EXPECT_EQ(progress_fraction(c.state, c.progress), c.shown) << int(c.state);
  }
}

TEST(Connection, CallsWithoutAHostFailAtOnce) {
  Connection c;
  auto called = c.call("w", "get_state", {});
  // call returns either an error text or a slot to wait on. std::get throws when it is the other
  // one, which also fails the test.
  EXPECT_EQ(std::get<std::string>(called), "The Quorvane host is not running.");
  EXPECT_FALSE(c.notify("w", "write_session", {}));
}

TEST(Connection, ACallIntoAClosedChannelFailsAndLeavesNoSlot) {
  Connection c;
  // A sender that returns false reports a closed channel, and the caller gets the same text as
  // with no connection set up.
  c.set_up([](std::string) { return false; });
  auto called = c.call("w", "get_state", {});
  EXPECT_EQ(std::get<std::string>(called), "The Quorvane host is not running.");
}

TEST(Connection, ALateReplyOfAnOldConnectionCompletesNothing) {
  Connection c;
  std::vector<std::string> frames;
  c.set_up([&](std::string f) {
    frames.push_back(std::move(f));
    return true;
  });
  auto old = std::get<std::shared_ptr<ReplySlot>>(c.call("w", "a", {}));
  c.note_leaving("handoff");
  // The reason noted before the end is what set_down returns, while the text passed to it goes to
  // the calls still waiting. Here that is "handoff" for the caller and "gone" for the old slot.
  EXPECT_EQ(c.set_down("gone"), "handoff");
  EXPECT_EQ(std::get<std::string>(old->wait()), "gone");
  c.set_up([&](std::string) { return true; });
  auto fresh = std::get<std::shared_ptr<ReplySlot>>(c.call("w", "b", {}));
  // Call numbers run on across connections: the old call was 1 and the new one is 2. A late answer
  // to 1 therefore finds no slot, where restarting the count would have given it to the wrong
  // caller.
  c.complete(1, Json("late"));
  EXPECT_FALSE(fresh->wait_for(std::chrono::milliseconds(30), std::chrono::milliseconds(10)));
  c.complete(2, Json("mine"));
  EXPECT_EQ(std::get<Json>(fresh->wait()), Json("mine"));
  // The note was used up by the first set_down, so this one has no reason to return.
  EXPECT_EQ(c.set_down("x"), std::nullopt);
}

TEST(Connection, ProjectsSurviveANullCurrentProject) {
  Connection c;
  c.note_state("w", {{"currentProjectId", "p1"}, {"crashReports", true}});
  EXPECT_TRUE(crash_reports_switch().load());
  // A null project keeps the last known "p1", but the crash report switch in the same state is
  // still applied. Only forget_window clears the project.
  c.note_state("w", {{"currentProjectId", nullptr}, {"crashReports", false}});
  EXPECT_EQ(c.project_of("w"), "p1");
  EXPECT_FALSE(crash_reports_switch().load());
  c.forget_window("w");
  EXPECT_EQ(c.project_of("w"), std::nullopt);
}

TEST(Commands, TheLocalTableAndTheSixThatDoNotWait) {
  for (const char* local :
       {"copy_text", "read_clipboard", "wheel_scroll_lines", "reveal_path", "create_project",
        "open_session_folder", "open_project_folder", "host_connection", "start_host", "refresh",
        "restart_ui", "place_traffic_lights", "open_url", "window_start_drag",
        "window_toggle_maximize", "window_is_maximized", "window_is_fullscreen",
        "window_set_fullscreen", "window_set_zoom"}) {
    EXPECT_TRUE(is_local_command(local)) << local;
  }
  // Names are compared with their case, so "Copy_text" is not local. stop_host is forwarded
  // although start_host is handled locally.
  for (const char* forwarded : {"get_state", "stop_host", "write_session", "Copy_text", ""}) {
    EXPECT_FALSE(is_local_command(forwarded)) << forwarded;
  }
  for (const char* now : {"write_session", "resize_session", "detach_session",
                          "release_session_viewport", "log_debug", "notify_completion"}) {
    EXPECT_TRUE(is_fire_and_forget(now)) << now;
  }
  EXPECT_FALSE(is_fire_and_forget("attach_session"));
}

}  // namespace
}  // namespace client
