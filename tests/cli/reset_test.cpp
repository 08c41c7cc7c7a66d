// `reset`: the question and its answers, the three attempts against a host
// that keeps appearing, the reset applied by a host or to the state file of a
// private data directory, through the dispatcher and the real executable.
#include "cli/reset.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cli/host_fixture.hpp"
#include "cli/private_env.hpp"
#include "cli/run_exe.hpp"
#include "cli/typed_input.hpp"
#include "shared/store/desktop_store.hpp"

namespace cli_test {
namespace {

using store::ResetScope;

Ran run_flow(ResetScope scope, bool yes, bool json, const cli::Answers& answers,
             std::vector<cli::offline::Outcome> offline_outcomes, int* offline_calls = nullptr) {
  int calls = 0;
  Ran ran = run_with_output([&](cli::CliOutput& out) {
    auto failed = cli::reset::run(
        scope, yes, json, answers,
        [] { return base::Result<cli::Client, cli::ClientError>(cli::ClientError::no_host()); },
        [&](ResetScope) {
          // Once the list is used up, its last outcome repeats: {Held, Done} gives Held, Done,
          // Done, while a lone Held answers every attempt the same way.
          auto outcome =
              offline_outcomes.at(std::min<std::size_t>(calls, offline_outcomes.size() - 1));
          ++calls;
          return outcome;
        },
        out);
    // An error is reported inside the captured run, so its message lands in ran.err and its exit
    // code in ran.code; no error counts as 0.
    return failed ? cli::report(*failed, out) : 0;
  });
  // Assigned rather than added, so a test can pass the same variable to several runs.
  if (offline_calls) *offline_calls = calls;
  return ran;
}

// Ends without a newline: what the command prints after the answer follows on the same line of the
// captured output.
const std::string all_question =
    "Reset every setting, the app's own preferences and the saved window position (your "
    "custom launchers stay) to defaults? Devices and projects are kept. [y/N] ";
const std::string all_done =
    "Reset to defaults: Every setting, the app's own preferences and the saved window position "
    "(your custom launchers stay).\n";

TEST(ResetFlow, AnswersToTheQuestion) {
  struct Case {
    std::string typed;
    bool resets;
  };
  // Blanks around the word are ignored and the newline may be missing. Case is not simply ignored:
  // "yes", "Yes" and "YES" agree, but "yES" does not. An empty line or the end of input means no.
  const Case cases[] = {{"Y\n", true},   {"y\n", true},    {"  yes \n", true}, {"Yes", true},
                        {"YES\n", true}, {"yep\n", false}, {"n\n", false},     {"\n", false},
                        {"", false},     {"yES\n", false}};
  for (const Case& c : cases) {
    Typed typed(c.typed);
    int calls = 0;
    Ran ran =
        run_flow(ResetScope::all, false, false, typed.answers(), {cli::offline::Done{}}, &calls);
    // Declining is not a failure: it also exits with 0, but the offline reset is never called.
    EXPECT_EQ(ran.code, 0) << c.typed;
    EXPECT_EQ(ran.out, all_question + (c.resets ? all_done : "Nothing was reset.\n")) << c.typed;
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(calls, c.resets ? 1 : 0) << c.typed;
  }
}

TEST(ResetFlow, NeverAsksWithoutATerminal) {
  // A "y" is waiting in the input, so this shows that it is not taken as consent when there is no
  // terminal.
  Typed typed("y\n", false);
  int calls = 0;
  Ran ran =
      run_flow(ResetScope::all, false, false, typed.answers(), {cli::offline::Done{}}, &calls);
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "quorvane: add --yes to reset without being asked\n");
  EXPECT_EQ(calls, 0);
}

TEST(ResetFlow, AHostThatKeepsAppearingAndOfflineFailures) {
  Typed none("", false);
  int calls = 0;
  // A single Held repeats for every attempt, so the count of 3 is the limit at which the command
  // gives up.
  Ran held =
      run_flow(ResetScope::prefs, true, false, none.answers(), {cli::offline::Held{}}, &calls);
  EXPECT_EQ(held.code, 1);
  EXPECT_EQ(held.err, "quorvane: Quorvane was starting and stopping; run the command again\n");
  EXPECT_EQ(calls, 3);

  // Held, then Done: the second attempt succeeds, and the first leaves no trace in the output.
  Ran second = run_flow(ResetScope::geometry, true, true, none.answers(),
                        {cli::offline::Held{}, cli::offline::Done{}}, &calls);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, "{\"applied\":\"file\",\"scope\":\"geometry\"}\n");
  EXPECT_EQ(calls, 2);

  Ran failed = run_flow(ResetScope::settings, true, false, none.answers(),
                        {cli::offline::Failure{"disk full"}}, &calls);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "quorvane: disk full\n");
}

// A state file whose settings, preferences and geometry all differ from the
// defaults, so each scope shows what it put back.
void write_changed_state(const fs::path& file) {
  // The file need not exist yet: the first caller starts with an empty private directory and still
  // gets a store to change.
  auto loaded = store::DesktopStore::load(file);
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_TRUE(loaded) << loaded.error();
  loaded->state().settings.open_projects_in_new_windows = true;
  loaded->state().desktop_prefs = {};
  ASSERT_TRUE(loaded->save());
  // Comes after save() and needs no second one: the tests find the geometry when they load the
  // file afresh.
  ASSERT_TRUE(loaded->set_window_geometry(store::WindowGeometry{10, 20, 800, 600}));
}

// Each test gets its own fixture, so no state file carries over from one test to the next. env
// comes first so that the private environment is in place before the keeper is built and until
// after it is gone.
struct ResetOffline : ::testing::Test {
  PrivateEnv env;
  FakeKeeper keeper;
};

TEST_F(ResetOffline, EachScopeThroughTheDispatcher) {
  struct Case {
    const char* scope;
    bool settings_back;
    bool geometry_back;
    std::string text;
  };
  // "prefs" puts back neither of the two checked fields, so its row proves that they survive.
  const Case cases[] = {
      {"settings", true, false, "Reset to defaults: Every setting (your custom launchers stay).\n"},
      {"prefs", false, false,
       "Reset to defaults: The app's theme, tab shortcuts, sidebar and split tabs.\n"},
      {"geometry", false, true, "Reset to defaults: The saved window position and size.\n"},
      {"all", true, true, all_done},
  };
  for (const Case& c : cases) {
    // Written again for each scope, because the previous round has already put part of it back.
    write_changed_state(env.state_file());
    Ran ran = dispatch({"reset", c.scope, "--yes"}, keeper);
    EXPECT_EQ(ran.code, 0) << c.scope << ran.err;
    EXPECT_EQ(ran.out, c.text);
    EXPECT_EQ(ran.err, "");
    auto after = store::DesktopStore::load(env.state_file());
    ASSERT_TRUE(after);
    // The changed value is true and the default false, so a scope that resets settings must leave
    // false here.
    EXPECT_EQ(after->state().settings.open_projects_in_new_windows, !c.settings_back) << c.scope;
    EXPECT_EQ(after->state().window_geometry.has_value(), !c.geometry_back) << c.scope;
  }
  // Runs on a file the last round already reset: having nothing left to change is still a success.
  Ran json_run = dispatch({"--json", "reset", "all", "--yes"}, keeper);
  EXPECT_EQ(json_run.out, "{\"applied\":\"file\",\"scope\":\"all\"}\n");
  EXPECT_EQ(keeper.peeks, 0);
}

TEST_F(ResetOffline, AHostThatAnswersDoesTheReset) {
  auto ops = std::make_shared<ScriptedOps>();
  control_harness::RunningServer server(ops);
  ops->answer("settings.reset", json::object());
  Ran ran = dispatch({"--json", "reset", "prefs", "--yes"}, keeper);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "{\"applied\":\"host\",\"scope\":\"prefs\"}\n");
  // One request carrying the scope, and no state file afterwards: the host does the whole reset
  // and the command writes nothing itself.
  ASSERT_EQ(ops->requests().size(), 1u);
  EXPECT_EQ(ops->requests()[0],
            (std::pair<std::string, json>{"settings.reset", json{{"scope", "prefs"}}}));
  EXPECT_FALSE(fs::exists(env.state_file()));

  // A host's refusal ends the command with its message; it does not fall back to the file.
  ops->answer("settings.reset", control::OpError::make(control::codes::failed, "could not save"));
  Ran failed = dispatch({"reset", "all", "--yes"}, keeper);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "quorvane: could not save\n");
}

// A state file that does not read is not reset: the command says why and
// where, and every byte stays, devices and projects included.
TEST_F(ResetOffline, AFileThatDoesNotReadIsLeftAsItIs) {
  // PrivateEnv creates the home and runtime folders but not the data folder.
  fs::create_directories(env.state_file().parent_path());
  const std::string broken = "{\"host\": {\"id\": \"h-1\"}, \"devices\": [";
  { std::ofstream(env.state_file()) << broken; }
  // The stream above is closed by the end of its block, so the executable sees all the bytes.
  Ran ran = run_exe_with({"reset", "settings", "--yes"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  // Only the two ends are compared, leaving the parser's reason in the parentheses free to vary.
  EXPECT_TRUE(ran.err.starts_with("quorvane: " + env.state_file().native() + " does not read ("))
      << ran.err;
  EXPECT_TRUE(ran.err.ends_with("); nothing was reset\n")) << ran.err;
  EXPECT_EQ(read_text(env.state_file()), broken);
  // Nothing was kept aside or written beside it either.
  const auto entries = std::distance(fs::directory_iterator(env.state_file().parent_path()),
                                     fs::directory_iterator());
  EXPECT_EQ(entries, 1);
}

TEST_F(ResetOffline, ThroughTheExecutable) {
  // run_exe_with feeds the "y" through a pipe, which is no terminal, so the executable refuses
  // just as the flow does.
  Ran asked = run_exe_with({"reset", "all"}, "y\n");
  EXPECT_EQ(asked.code, 2);
  EXPECT_EQ(asked.out, "");
  EXPECT_EQ(asked.err, "quorvane: add --yes to reset without being asked\n");
  EXPECT_FALSE(fs::exists(env.state_file()));

  // The executable inherits this process's environment, so it resets the very file written here.
  write_changed_state(env.state_file());
  Ran done = run_exe_with({"reset", "all", "--yes"});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, all_done);
  EXPECT_EQ(done.err, "");
  // run_exe_with has waited for the executable to end, so this load sees its finished work.
  auto after = store::DesktopStore::load(env.state_file());
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->state().settings.open_projects_in_new_windows);
  EXPECT_FALSE(after->state().window_geometry);
}

}  // namespace
}  // namespace cli_test
