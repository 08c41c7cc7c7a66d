// The session operations through a real socket to a real host: every name
// with bad and good arguments, typing and sizes reaching the shell, and
// typing that a hung path check or a flood of calls cannot hold up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/core/session.hpp"
#include "host/desktop_ops/desktop_ops.hpp"
#include "host/desktop_pipe_host/pipe_fixture.hpp"
#include "host/desktop_pipe_host/table_check.hpp"

namespace pipe_test {
namespace {

using desktop_ops::Lane;
using nlohmann::json;

std::string read_file_text(const core_test::fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::vector<Row> rows = {
    {"create_session", Lane::blocking, "Create", 4, "projectId"},
    {"open_terminal_at_path", Lane::blocking, "AtPath", 3, "path"},
    {"close_session", Lane::inline_lane, "SessionId", 1, "sessionId"},
    {"session_running_programs", Lane::blocking, "SessionId", 1, "sessionId"},
    {"rename_session", Lane::inline_lane, "Rename", 2, "sessionId"},
    {"reorder_sessions", Lane::inline_lane, "Reorder", 2, "projectId"},
    {"write_session", Lane::inline_lane, "Write", 5, "sessionId"},
    {"resize_session", Lane::inline_lane, "Resize", 4, "sessionId"},
    {"attach_session", Lane::inline_lane, "Attach", 7, "sessionId"},
    {"detach_session", Lane::inline_lane, "SessionId", 1, "sessionId"},
    {"release_session_viewport", Lane::inline_lane, "SessionId", 1, "sessionId"},
    {"select_shell", Lane::blocking, "SelectShell", 2, "shellId"},
    {"set_active_session", Lane::inline_lane, "Active", 1, nullptr},
    {"note_session_viewed", Lane::inline_lane, "SessionId", 1, "sessionId"},
    {"note_session_resumed", Lane::blocking, "SessionId", 1, "sessionId"},
    {"take_focus_session", Lane::inline_lane, nullptr, 0, nullptr},
    {"session_folder", Lane::inline_lane, "SessionId", 1, "sessionId"},
    {"paths_exist", Lane::blocking, "Paths", 1, "paths"},
    {"log_debug", Lane::inline_lane, "Message", 1, "message"},
};

TEST_F(PipeTest, EverySessionOperationAnswersBadAndGoodArguments) {
  start();
  PipeClient client = attached();
  const std::string session = new_session(client);
  ASSERT_FALSE(session.empty());
  const std::string spare = new_session(client);
  std::ofstream(work() / "notes.txt") << "x";

  // A valid record of each, and what its answer must be.
  auto order = [&] {
    std::vector<std::string> ids;
    for (const auto& s : core->list_sessions()) {
      if (s.project_id == "work") ids.push_back(s.id);
    }
    return json(ids);
  };
  auto is_null = [](const json& ok) { EXPECT_TRUE(ok.is_null()); };
  auto id_of = [](const std::string& id) { return [id] { return json{{"sessionId", id}}; }; };
  const std::map<std::string, Valid> valid = {
      {"create_session",
       {[] {
          return json{{"projectId", "work"}, {"shellId", nullptr}, {"cols", 80}, {"rows", 24}};
        },
        [](const json& ok) { EXPECT_EQ(ok["shellId"], "sh"); }}},
      {"open_terminal_at_path",
       {[&] {
          return json{{"path", (work() / "notes.txt").string()}, {"cols", 80}, {"rows", 24}};
        },
        [&](const json& ok) { EXPECT_EQ(ok["cwd"], work().string()); }}},
      {"close_session", {id_of(spare), is_null}},
      {"session_running_programs",
       {id_of(session), [](const json& ok) { EXPECT_TRUE(ok.is_array()); }}},
      {"rename_session",
       {[&] {
          return json{{"sessionId", session}, {"title", "build"}};
        },
        [](const json& ok) { EXPECT_EQ(ok["title"], "build"); }}},
      {"reorder_sessions",
       {[&] {
          return json{{"projectId", "work"}, {"sessionIds", order()}};
        },
        is_null}},
      {"write_session",
       {[&] {
          return json{{"sessionId", session}, {"data", ""}};
        },
        is_null}},
      {"resize_session",
       {[&] {
          return json{{"sessionId", session}, {"cols", 90}, {"rows", 30}, {"claim", false}};
        },
        is_null}},
      {"attach_session",
       {[&] {
          return json::array({session, 80, 24, true, nullptr, nullptr, nullptr});
        },
        [](const json& ok) { EXPECT_TRUE(ok.contains("endOffset")) << ok.dump(); }}},
      {"detach_session", {id_of(session), is_null}},
      {"release_session_viewport", {id_of(session), is_null}},
      {"select_shell",
       {[] {
          return json{{"shellId", "sh"}};
        },
        is_null}},
      {"set_active_session", {[] { return json::object(); }, is_null}},
      {"note_session_viewed", {id_of(session), is_null}},
      {"note_session_resumed", {id_of(session), is_null}},
      {"take_focus_session", {[] { return json(nullptr); }, is_null}},
      {"session_folder", {id_of(session), [](const json& ok) { EXPECT_TRUE(ok.is_string()); }}},
      {"paths_exist",
       {[&] {
          return json{{"paths", {"~", "   ", (work() / "missing").string()}}};
        },
        [](const json& ok) {
          EXPECT_EQ(ok, json::array({true, false, false}));
        }}},
      {"log_debug",
       {[] {
          return json{{"message", "hello"}};
        },
        is_null}},
  };
  check_table(client, rows, valid);

  auto unknown = client.call("zz_nothing", json::array());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->err, "unknown desktop command: zz_nothing");
  EXPECT_EQ(desktop_ops::kind("zz_nothing"), Lane::unknown);
  EXPECT_TRUE(client.replies.empty());
}

TEST_F(PipeTest, ACallWithoutAnIdIsRunAndNotAnswered) {
  start();
  PipeClient client = attached();
  const std::string session = new_session(client);
  client.tell("rename_session", {{"sessionId", session}, {"title", "quiet"}});
  client.tell("session_folder", {{"sessionId", "none"}});
  auto reply = client.call("session_folder", {{"sessionId", session}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(client.replies.empty());
  bool renamed = false;
  for (const auto& s : core->list_sessions()) renamed |= s.id == session && s.title == "quiet";
  EXPECT_TRUE(renamed);
}

TEST_F(PipeTest, TypingReachesTheShellAndItsOutputTheWindow) {
  start();
  PipeClient client = attached();
  const std::string session = new_session(client);
  auto attach = client.call("attach_session",
                            {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"claim", true}});
  ASSERT_TRUE(attach && attach->ok) << (attach && attach->err ? *attach->err : "");
  ASSERT_TRUE(client.call("resize_session",
                          {{"sessionId", session}, {"cols", 100}, {"rows", 30}, {"claim", true}}));
  client.tell("write_session", {{"sessionId", session}, {"data", "stty size\r"}});
  EXPECT_TRUE(client.wait_output(session, "30 100")) << client.output[session];
  EXPECT_TRUE(client.gaps.empty());
}

// Pasted text: line ends become carriage returns.
TEST_F(PipeTest, APasteIsSentInItsPasteForm) {
  start();
  PipeClient client = attached();
  const std::string session = new_session(client);
  ASSERT_TRUE(client.call("attach_session",
                          {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"claim", true}}));
  client.tell("write_session",
              {{"sessionId", session}, {"data", "cat > pasted\r"}, {"paste", false}});
  client.tell("write_session", {{"sessionId", session}, {"data", "a\r\nb\nc\n"}, {"paste", true}});
  client.tell("write_session", {{"sessionId", session}, {"data", "\x04"}});
  ASSERT_TRUE(core_test::eventually([&] {
    return read_file_text(core->session_cwd(session).value_or("/") + "/pasted") == "a\nb\nc\n";
  })) << read_file_text(core->session_cwd(session).value_or("/") + "/pasted");
}

TEST_F(PipeTest, FiveHundredQuietWritesArriveInOrder) {
  start();
  PipeClient client = attached();
  const std::string session = new_session(client);
  const auto file = work() / "lines";
  client.tell("write_session",
              {{"sessionId", session}, {"data", "stty -echo; cat > '" + file.string() + "'\r"}});
  // The shell must have started cat before the lines come, or the shell
  // reads some of them itself.
  ASSERT_TRUE(core_test::eventually([&] { return core_test::fs::exists(file); }));
  // The session's input channel holds `writer_capacity` blocks and drops
  // what comes past them (a terminal that does not read must not grow the
  // host), so the calls go in bursts of a quarter of it, each burst seen in
  // the file before the next: on a loaded machine the writer thread may wait
  // for a processor while the lane queues a whole burst. Within a burst the
  // calls are as close together as the client can send them.
  constexpr int lines = 500;
  constexpr int burst = static_cast<int>(core::writer_capacity / 4);
  std::string expected;
  for (int i = 0; i < lines; ++i) {
    client.tell("write_session",
                {{"sessionId", session}, {"data", "l" + std::to_string(i) + "\r"}});
    expected += "l" + std::to_string(i) + "\n";
    if ((i + 1) % burst == 0 || i + 1 == lines) {
      ASSERT_TRUE(core_test::eventually([&] { return read_file_text(file) == expected; }, 60s))
          << "after line " << i << ": " << read_file_text(file).size() << " of " << expected.size()
          << " bytes";
    }
  }
  client.tell("write_session", {{"sessionId", session}, {"data", "\x04"}});
}

// A path check stuck on a hung mount holds only itself: typing goes on, and
// a second check answers at once with every path false.
TEST_F(PipeTest, AHungPathCheckDoesNotHoldUpTyping) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  bool hanging = false;
  auto checker = std::make_shared<desktop_ops::path_exists::Checker>([&](const std::string& path) {
    if (path != "/hung") return true;
    std::unique_lock lock(mutex);
    hanging = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return true;
  });
  start({}, checker);
  PipeClient client = attached();
  const std::string session = new_session(client);
  ASSERT_TRUE(client.call("attach_session",
                          {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"claim", true}}));
  ASSERT_TRUE(client.send(desktop_pipe::client_msg::Call{900, "paths_exist", "terminal-a",
                                                         nlohmann::json{{"paths", {"/hung"}}}}));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return hanging; }));
  }
  client.tell("write_session", {{"sessionId", session}, {"data", "echo typed-$((6*7))\r"}});
  EXPECT_TRUE(client.wait_output(session, "typed-42"));
  auto second = client.call("paths_exist", {{"paths", {"/", "/hung"}}});
  ASSERT_TRUE(second && second->ok);
  EXPECT_EQ(second->ok->get(), json::array({false, false}));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  auto first = client.reply(900);
  ASSERT_TRUE(first && first->ok);
  EXPECT_EQ(first->ok->get(), json::array({true}));
}

TEST(PathExists, LooksAtTheFirst256PathsAndCountsErrorsAsMissing) {
  test_pty::TempDir dir;
  const auto link = dir / "broken";
  ::symlink((dir / "nowhere").c_str(), link.c_str());
  desktop_ops::path_exists::Checker checker;
  std::vector<std::string> paths(300, dir.path().string());
  paths[1] = "   ";
  paths[2] = link.string();
  paths[3] = std::string(5000, 'a');  // too long for the system: no throw, false
  paths[4] = "";
  const auto flags = checker.exist(paths);
  ASSERT_EQ(flags.size(), 256u);
  EXPECT_TRUE(flags[0]);
  EXPECT_FALSE(flags[1]);
  EXPECT_FALSE(flags[2]);
  EXPECT_FALSE(flags[3]);
  EXPECT_FALSE(flags[4]);
  EXPECT_TRUE(flags[255]);
}

}  // namespace
}  // namespace pipe_test

namespace pipe_test {
namespace {

// A pane that leaves and comes back at once: its detach, sent first, is
// recorded first, so it cannot unsubscribe the fresh attach, and the
// window keeps getting the session's output.
TEST_F(PipeTest, ADetachSentBeforeAnAttachNeverUnsubscribesIt) {
  start();
  PipeClient client = attached();
  const std::string session = new_session(client);
  const json pane = {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"claim", true}};
  for (int round = 0; round < 20; ++round) {
    client.tell("attach_session", pane);
    client.tell("detach_session", {{"sessionId", session}});
    client.tell("attach_session", pane);
  }
  ASSERT_TRUE(client.call("session_folder", {{"sessionId", session}}));
  client.tell("write_session", {{"sessionId", session}, {"data", "echo still-$((6*7))\r"}});
  EXPECT_TRUE(client.wait_output(session, "still-42"));
}

}  // namespace
}  // namespace pipe_test
