// The host operations through a real connection: every name with bad and
// good arguments, and the user's stop answered before the host exits.
#include "host/desktop_ops/host_ops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "host/desktop_pipe_host/pipe_fixture.hpp"
#include "host/desktop_pipe_host/table_check.hpp"
#include "host/host/host.hpp"
#include "shared/host_files/atomic_file.hpp"
#include "shared/host_files/host_files.hpp"
#include "support/scoped_env.hpp"

namespace pipe_test {
namespace {

using desktop_ops::Lane;
using nlohmann::json;

// refresh_host and stop_host have a table of their own, since they start a
// host and end this one.
const std::vector<Row> host_rows = {
    {"show_window", Lane::blocking, nullptr, 0, nullptr},
    {"focus_session", Lane::blocking, "SessionId", 1, "sessionId"},
    {"boot_status", Lane::blocking, nullptr, 0, nullptr},
    {"boot_set", Lane::blocking, "Enabled", 1, "enabled"},
    {"service_status", Lane::blocking, nullptr, 0, nullptr},
    {"service_set", Lane::blocking, "Enabled", 1, "enabled"},
    {"shell_integration_status", Lane::blocking, nullptr, 0, nullptr},
    {"shell_integration_set", Lane::blocking, "Enabled", 1, "enabled"},
    {"terminal_apps", Lane::blocking, nullptr, 0, nullptr},
    {"open_in_terminal", Lane::blocking, "OpenIn", 2, "sessionId"},
};

TEST_F(PipeTest, EveryHostOperationAnswersBadAndGoodArguments) {
  start();
  PipeClient client = attached();
  client.build_windows = true;
  auto is_null = [](const json& ok) { EXPECT_TRUE(ok.is_null()); };
  auto is_object = [](const json& ok) { EXPECT_TRUE(ok.is_object()) << ok.dump(); };
  auto none = [] { return json(nullptr); };
  const std::map<std::string, Valid> valid = {
      {"show_window", {none, is_null}},
      {"focus_session",
       {[] {
          return json{{"sessionId", "no-such-session"}};
        },
        is_null}},
      {"boot_status", {none, is_object}},
      // A development build is no installed app.
      {"boot_set",
       {[] {
          return json{{"enabled", false}};
        },
        is_null, "The login item needs the installed app"}},
      {"service_status", {none, is_object}},
      {"service_set",
       {[] {
          return json{{"enabled", false}};
        },
        is_null, "The background host needs the installed app"}},
      {"shell_integration_status", {none, is_object}},
      {"shell_integration_set",
       {[] {
          return json{{"enabled", false}};
        },
        is_null}},
      {"terminal_apps", {none, [](const json& ok) { EXPECT_TRUE(ok.is_array()); }}},
      {"open_in_terminal",
       {[] {
          return json{{"sessionId", "s"}, {"app", "no-such-terminal"}};
        },
        is_null, "\"no-such-terminal\" is not a terminal app this computer can open"}},
  };
  check_table(client, host_rows, valid);
}

// A new host is started from a stand-in executable that notes its
// arguments, and the user's stop is a count; stop runs last, as it ends
// the host for good.
TEST_F(PipeTest, RefreshAndStopAnswerEveryArgumentShape) {
  namespace fs = core_test::fs;
  const fs::path exe = dir_ / "install" / "quorvane";
  const fs::path started = exe.parent_path() / "started";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/started\"\n";
  fs::permissions(exe, fs::perms::owner_all);
  auto located = std::make_shared<std::atomic<bool>>(true);
  // Not installed: the background host is unavailable, so the new host is
  // a process of its own and the service manager is never asked.
  service_context = [exe, located] {
    service::Context context;
    if (located->load()) context.running_exe = exe;
    return context;
  };
  auto stops = std::make_shared<std::atomic<int>>(0);
  // The stop's own thread may call it after the test has ended.
  exit_by_user = [stops] { ++*stops; };
  start();
  PipeClient client = attached();
  auto is_null = [](const json& ok) { EXPECT_TRUE(ok.is_null()) << ok.dump(); };
  auto none = [] { return json(nullptr); };
  check_table(client,
              {{"refresh_host", Lane::inline_lane, nullptr, 0, nullptr},
               {"stop_host", Lane::inline_lane, nullptr, 0, nullptr}},
              {{"refresh_host", {none, is_null}}, {"stop_host", {none, is_null}}});
  // Four starts each (one without an id, three answered), every one asked
  // to replace this host.
  const std::string four_starts =
      "--replace --host\n--replace --host\n--replace --host\n"
      "--replace --host\n";
  EXPECT_TRUE(core_test::eventually([&] {
    auto text = host_files::read_whole_file(started);
    return text && *text == four_starts;
  }));
  EXPECT_TRUE(core_test::eventually([&] { return stops->load() == 4; }));
  // No executable to start a new host from: the refresh says so.
  located->store(false);
  auto refused = client.call("refresh_host", json::array());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->err,
            "could not start the new host: the running executable could not be located");
  EXPECT_FALSE(refused->ok);
}

// The login item through the window's two operations, in the autostart
// folder of a private home: on writes the entry, the status reads it, off
// removes it; a configuration folder that cannot hold it answers an error.
TEST_F(PipeTest, TheLoginItemIsSwitchedAndReadThroughTheOperations) {
  namespace fs = core_test::fs;
  const fs::path tree = dir_ / "install";
  fs::create_directories(tree);
  std::ofstream(tree / host_files::tree_marker) << "";
  login_item_exe = tree / "quorvane";
  test_support::ScopedEnv no_config{"XDG_CONFIG_HOME", std::nullopt};
  start();
  PipeClient client = attached();
  auto call = [&](const std::string& name, json args) {
    auto reply = client.call(name, std::move(args));
    EXPECT_TRUE(reply) << name;
    return reply ? *reply : desktop_pipe::host_msg::Reply{};
  };
  auto status = [&] {
    const auto reply = call("boot_status", json::array());
    EXPECT_FALSE(reply.err) << *reply.err;
    return reply.ok ? reply.ok->get().dump() : "no answer";
  };
  auto switched = [&](bool enabled) {
    const auto reply = call("boot_set", {{"enabled", enabled}});
    EXPECT_FALSE(reply.ok) << reply.ok->get().dump();
    return reply.err;
  };
  const std::string off = R"({"available":true,"drawbacks":"","enabled":false})";
  const std::string on = R"({"available":true,"drawbacks":"","enabled":true})";
  const std::string name = "com.quorvane.desktop.desktop";
  const std::string exec = "\nExec=\"" + login_item_exe->string() + "\"\n";

  // Without XDG_CONFIG_HOME the folder is the home's .config.
  const fs::path in_home = dir_ / "home/.config/autostart" / name;
  EXPECT_EQ(status(), off);
  EXPECT_EQ(switched(true), std::nullopt);
  const auto entry = host_files::read_whole_file(in_home);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_NE(entry->find(exec), std::string::npos) << *entry;
  EXPECT_EQ(status(), on);
  EXPECT_EQ(switched(false), std::nullopt);
  EXPECT_FALSE(fs::exists(in_home));
  EXPECT_EQ(status(), off);

  {
    test_support::ScopedEnv config{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    EXPECT_EQ(switched(true), std::nullopt);
    EXPECT_TRUE(fs::exists(dir_ / "config/autostart" / name));
    EXPECT_FALSE(fs::exists(in_home));
    EXPECT_EQ(status(), on);
    EXPECT_EQ(switched(false), std::nullopt);
    EXPECT_EQ(status(), off);
  }

  // A configuration "folder" that is a file.
  const fs::path file = dir_ / "not-a-folder";
  std::ofstream(file) << "x";
  test_support::ScopedEnv broken{"XDG_CONFIG_HOME", file.string()};
  EXPECT_EQ(switched(true), "create " + file.string() + ": Not a directory");
  EXPECT_EQ(switched(false),
            "remove " + (file / "autostart" / name).string() + ": Not a directory");
  EXPECT_EQ(status(), off);
}

// The user's stop: the answer arrives, then the host says it is leaving
// ("exit", written before the exit goes on), then the main loop is asked
// to end.
TEST_F(PipeTest, StopHostAnswersThenLeavesThenExits) {
  std::atomic<bool> exited{false};
  desktop_pipe::link::PipeLink::Options options;
  options.on_exit = [&] { exited = true; };
  exit_by_user = [this] { host::exit_by_user(*core); };
  start(std::move(options));
  PipeClient client = attached();
  auto reply = client.call("stop_host", json::array());
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->err);
  EXPECT_FALSE(reply->ok);
  std::optional<desktop_pipe::host_msg::Leaving> leaving;
  while (auto message = client.next_message(20s)) {
    if (auto* found = std::get_if<desktop_pipe::host_msg::Leaving>(&*message)) {
      leaving = *found;
      break;
    }
  }
  ASSERT_TRUE(leaving);
  EXPECT_EQ(leaving->reason, "exit");
  EXPECT_TRUE(core_test::eventually([&] { return exited.load(); }));
}

}  // namespace
}  // namespace pipe_test
