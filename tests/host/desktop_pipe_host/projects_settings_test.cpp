// The project and settings operations through a real connection: every
// name with bad and good arguments, and the values the host settles on.
#include <gtest/gtest.h>

#include "host/core/projects/projects.hpp"
#include "host/desktop_pipe_host/pipe_fixture.hpp"
#include "host/desktop_pipe_host/table_check.hpp"
#include "shared/models/snapshot.hpp"

namespace pipe_test {
namespace {

using desktop_ops::Lane;
using nlohmann::json;

// The rows run in this order, and remove_project depends on create_project_at having run before
// it. The record name and field count go into the expected error word for word: the row with
// "Folder", 3 and "path" expects "invalid length 0, expected struct Folder with 3 elements" for an
// empty array, and "missing field `path`" for an object that holds only an unknown key.
const std::vector<Row> project_rows = {
    {"get_state", Lane::inline_lane, nullptr, 0, nullptr},
    {"create_project_at", Lane::blocking, "Folder", 3, "path"},
    {"rename_project", Lane::inline_lane, "Rename", 2, "projectId"},
    {"remove_project", Lane::inline_lane, "ProjectId", 1, "projectId"},
    {"set_project_persistent", Lane::inline_lane, "Persistent", 2, "projectId"},
    {"open_project", Lane::blocking, "Open", 3, "projectId"},
    {"restore_project_folder", Lane::inline_lane, "ProjectId", 1, "projectId"},
    {"reorder_projects", Lane::inline_lane, "Order", 1, "projectIds"},
    {"project_folder", Lane::inline_lane, "ProjectId", 1, "projectId"},
};

// The table runs first, then the cases it has no place for. Each valid record is built by a
// function called only when its row comes up, so it can use what earlier answers left behind. The
// calls after the table still need "work", so no row may remove it.
TEST_F(PipeTest, EveryProjectOperationAnswersBadAndGoodArguments) {
  start();
  PipeClient client = attached();
  client.build_windows = true;
  core_test::fs::create_directories(work() / "sub");
  auto is_null = [](const json& ok) { EXPECT_TRUE(ok.is_null()); };
  auto work_id = [] { return json{{"projectId", "work"}}; };
  // Set by the check of create_project_at and read by the arguments of remove_project. Both
  // lambdas hold it by reference, so it has to be declared before the map and outlive the table
  // run.
  std::string created;
  // Entries are found by name with at(), which throws for a row that has none. The map's sorted
  // order has no bearing on the order of the calls.
  const std::map<std::string, Valid> valid = {
      {"get_state",
       {[] { return json(nullptr); },
        [](const json& ok) { EXPECT_TRUE(ok.is_object()) << ok.dump(); }}},
      {"create_project_at",
       {[&] {
          // Arguments in an array go by position, here path, cols and rows, while most entries
          // name their fields in an object; the operations take both forms.
          return json::array({(work() / "sub").string(), 80, 24});
        },
        [&](const json& ok) {
          EXPECT_EQ(ok["name"], "sub");
          created = ok["id"].get<std::string>();
        }}},
      {"rename_project",
       {[] {
          // Only the name changes. The id stays "work", which the rows after this one go on using.
          return json{{"projectId", "work"}, {"name", "Work"}};
        },
        [](const json& ok) { EXPECT_EQ(ok["name"], "Work"); }}},
      {"remove_project",
       {[&] {
          // An unknown key beside the required one is ignored, whereas the table's own call with
          // "zz" alone fails for the missing projectId.
          return json{{"projectId", created}, {"zz", 2}};
        },
        is_null}},
      {"set_project_persistent",
       {[] {
          return json{{"projectId", "work"}, {"persistent", true}};
        },
        [](const json& ok) { EXPECT_EQ(ok["persistent"], true); }}},
      {"open_project",
       {[] {
          return json::array({"work", 100, 30});
        },
        is_null}},
      {"restore_project_folder", {work_id, [](const json& ok) { EXPECT_EQ(ok["id"], "work"); }}},
      {"reorder_projects",
       {[&] {
          // Asked of the Core when the row's turn comes, after remove_project, so the list names
          // the projects the host holds by then, in their present order.
          std::vector<std::string> ids;
          for (const auto& p : core->projects().projects()) ids.push_back(p.id);
          return json{{"projectIds", ids}};
        },
        is_null}},
      {"project_folder", {work_id, [&](const json& ok) { EXPECT_EQ(ok, work().string()); }}},
  };
  check_table(client, project_rows, valid);
  // The arguments are well formed but the id is not known, so the error is the operation's own
  // text, without the "invalid arguments" prefix.
  auto unknown = client.call("project_folder", {{"projectId", "nope"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->err, "Project not found.");
  // A number sent as text is refused, not converted. Only the start of the message is compared,
  // which leaves the wording after the prefix open.
  auto text_cols =
      client.call("open_project", {{"projectId", "work"}, {"cols", "80"}, {"rows", 24}});
  ASSERT_TRUE(text_cols && text_cols->err);
  EXPECT_TRUE(text_cols->err->starts_with("invalid arguments for open_project: "));
  // The root has no last path component to name the project after, as "sub" had in the table, so
  // the name falls back to "Project".
  auto root = client.call("create_project_at", {{"path", "/"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(root && root->ok) << (root && root->err ? *root->err : "");
  EXPECT_EQ(root->ok->get()["name"], "Project");
}

// Many operations share the record "Enabled", so their argument errors differ only in the
// operation's name. A row without a record must give the same outcome for an empty array, an
// unknown key and the valid call.
const std::vector<Row> settings_rows = {
    {"set_default_shell", Lane::inline_lane, "ShellId", 1, "shellId"},
    {"save_launcher", Lane::inline_lane, "Launcher", 1, "launcher"},
    {"delete_launcher", Lane::inline_lane, "LauncherId", 1, "launcherId"},
    {"set_terminal_theme", Lane::inline_lane, "Theme", 3, "darkSchemeId"},
    {"set_completion_notice_threshold", Lane::inline_lane, "Threshold", 1, "thresholdMs"},
    {"set_completion_notice_enabled", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_forward_terminal_notices", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_terminal_path_links", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_confirm_close_running", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"note_desktop_input", Lane::inline_lane, nullptr, 0, nullptr},
    {"set_open_projects_in_new_windows", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_follow_working_directory", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_sync_debug", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_keep_device_awake", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_keep_screen_on", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_crash_reports", Lane::inline_lane, "Enabled", 1, "enabled"},
    {"set_default_terminal", Lane::inline_lane, nullptr, 0, nullptr},
    {"unset_default_terminal", Lane::inline_lane, nullptr, 0, nullptr},
    {"set_desktop_prefs", Lane::inline_lane, "Prefs", 1, "prefs"},
    {"migrate_desktop_prefs", Lane::inline_lane, "Prefs", 1, "prefs"},
};

TEST_F(PipeTest, EverySettingsOperationAnswersBadAndGoodArguments) {
  start();
  PipeClient client = attached();
  auto is_null = [](const json& ok) { EXPECT_TRUE(ok.is_null()); };
  auto on = [] { return json{{"enabled", true}}; };
  auto off = [] { return json{{"enabled", false}}; };
  // Set as an entry's error, this text is expected from the empty array and the unknown key as
  // well as from the valid call, since these two operations read no arguments. The entry's is_null
  // is then not run.
  const std::string windows_only = "The default terminal integration is only available on Windows.";
  const std::map<std::string, Valid> valid = {
      {"set_default_shell",
       {[] {
          return json{{"shellId", "sh"}};
        },
        is_null}},
      {"save_launcher",
       {[] {
          // A null id is accepted, and the answer is a string rather than the launcher record.
          return json{
              {"launcher",
               {{"id", nullptr}, {"name", "Build"}, {"command", "make"}, {"shellId", "sh"}}}};
        },
        [](const json& ok) { EXPECT_TRUE(ok.is_string()) << ok.dump(); }}},
      {"delete_launcher",
       {[] {
          // Deleting an id that no launcher has is answered with null, not with an error.
          return json{{"launcherId", "none"}};
        },
        is_null}},
      {"set_terminal_theme",
       {[] {
          return json::array({"no-such-scheme", "no-such-scheme", false});
        },
        is_null}},
      {"set_completion_notice_threshold",
       {[] {
          // Answered like any accepted value, yet the host does not keep 11500: the snapshot read
          // after the table shows 8000.
          return json{{"thresholdMs", 11500}};
        },
        is_null}},
      {"set_completion_notice_enabled", {on, is_null}},
      {"set_forward_terminal_notices", {on, is_null}},
      {"set_terminal_path_links", {on, is_null}},
      {"set_confirm_close_running", {on, is_null}},
      {"note_desktop_input", {[] { return json(nullptr); }, is_null}},
      {"set_open_projects_in_new_windows", {on, is_null}},
      {"set_follow_working_directory", {on, is_null}},
      {"set_sync_debug", {off, is_null}},
      {"set_keep_device_awake", {off, is_null}},
      {"set_keep_screen_on", {off, is_null}},
      {"set_crash_reports", {on, is_null}},
      {"set_default_terminal", {[] { return json(nullptr); }, is_null, windows_only}},
      {"unset_default_terminal", {[] { return json(nullptr); }, is_null, windows_only}},
      {"set_desktop_prefs",
       {[] {
          return json{{"prefs", {{"zoom", 110}}}};
        },
        is_null}},
      {"migrate_desktop_prefs",
       {[] {
          return json{{"prefs", json::object()}};
        },
        is_null}},
  };
  check_table(client, settings_rows, valid);
  // A null answer says only that the call was taken, so the outcome is read back from the Core
  // itself.
  const auto snapshot = core->snapshot();
  EXPECT_EQ(snapshot.completion_notice_threshold_ms, 8000u);
  EXPECT_TRUE(core->crash_reports());
  auto text = client.call("set_sync_debug", {{"enabled", "yes"}});
  ASSERT_TRUE(text && text->err);
  EXPECT_TRUE(text->err->starts_with("invalid arguments for set_sync_debug: ")) << *text->err;
  // Three spaces count as no name. The missing id is no argument error, so the call gets as far as
  // the launcher's own rule and its plain message.
  auto blank = client.call(
      "save_launcher", {{"launcher", {{"name", "   "}, {"command", "make"}, {"shellId", "sh"}}}});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->err, "Give the launcher a name.");
}

}  // namespace
}  // namespace pipe_test
