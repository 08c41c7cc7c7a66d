// The application's handlers over a recording window layer: page commands
// forwarded or answered locally, host messages relayed, window events
// reported, second launches, relaunch and the quit worker.
#include "app/client/app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/client/fake_ui.hpp"
#include "app/client/stream_skip.hpp"
#include "support/isolated_runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace client {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The outcome of one page command: true with the JSON it resolved to, or false with the error
// text. The test and the responder share it, so an answer may come from another thread, or after
// the test stopped waiting.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::pair<bool, std::string>> value;

  std::pair<bool, std::string> wait() {
    // The predicate covers an answer that came before the wait began. After 20 seconds without
    // one, the result is a plain "no answer" rejection, so a lost reply fails a comparison instead
    // of hanging the test.
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 20s, [&] { return value.has_value(); });
    return value.value_or(std::pair<bool, std::string>{false, "no answer"});
  }
};

// Both outcomes end in one locked write to the shared Answer. Owning a share of it means the
// application may keep the responder longer than the test keeps its own pointer.
class Recorder : public Responder {
 public:
  explicit Recorder(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void resolve(std::string json) override { set(true, std::move(json)); }
  void reject(std::string error) override { set(false, std::move(error)); }

 private:
  void set(bool ok, std::string text) {
    std::lock_guard lock(answer_->mutex);
    // A later answer replaces an earlier one, so a test sees the latest at the time it looks.
    answer_->value.emplace(ok, std::move(text));
    answer_->cv.notify_all();
  }
  std::shared_ptr<Answer> answer_;
};

// Messages the application put on the pipe, decoded.
struct Wire {
  std::mutex mutex;
  std::vector<desktop_pipe::ClientMsg> sent;

  FrameSink sink() {
    // Plays the host's end of the pipe. Decoding starts at the frame's sixth byte, and a frame
    // that does not decode is left out while the send still reports success, so tests check the
    // number of messages before they index them. The sink points at this Wire, which must outlive
    // its use.
    return [this](std::string frame) {
      auto message = desktop_pipe::read_client_msg(std::string_view(frame).substr(5));
      std::lock_guard lock(mutex);
      if (message) sent.push_back(std::move(*message));
      return true;
    };
  }
  // Returns copies of the messages of one kind, in the order sent, taken under the lock. It is a
  // snapshot: messages sent later need another call.
  template <class T>
  std::vector<T> of() {
    std::lock_guard lock(mutex);
    std::vector<T> out;
    for (auto& m : sent) {
      if (auto* t = std::get_if<T>(&m)) out.push_back(*t);
    }
    return out;
  }
};

// One application with its surroundings. The order of the members matters: the temporary home and
// the environment variables are in place before the application is built in the constructor body,
// and the application, declared last, is destroyed first, while the window layer and wire it uses
// still exist.
struct Fixture {
  test_support::IsolatedRuntime runtime;
  test_support::TempDir home{"quorvane-home"};
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv data_env{"XDG_DATA_HOME", (home.path() / "data").string()};
  test_support::FakeUi ui;
  Wire wire;
  std::unique_ptr<App> app;

  explicit Fixture(std::vector<std::string> args = {"quorvane"}, AppHooks hooks = {}) {
    app = std::make_unique<App>(ui, std::move(args), std::move(hooks));
  }
  // Until this is called the application has no host. Afterwards its calls land in the wire, and
  // nothing replies unless the test passes a Reply to handle.
  void connect() { app->connection().set_up(wire.sink()); }

  // Blocks until the command is answered, so it suits commands that the application settles by
  // itself. A test that must supply the host's reply calls on_invoke directly and waits after
  // handing the reply over.
  std::pair<bool, std::string> invoke(const std::string& command, const Json& args,
                                      const std::string& label = "terminal-a") {
    auto answer = std::make_shared<Answer>();
    app->on_invoke(label, command, args.dump(), std::make_shared<Recorder>(answer));
    return answer->wait();
  }
};

TEST(App, CommandsWithoutAHost) {
  Fixture f;
  EXPECT_EQ(f.invoke("get_state", Json::object()),
            std::make_pair(false, std::string("The Quorvane host is not running.")));
  // Input without a host resolves to null rather than failing, unlike the state request above.
  EXPECT_EQ(f.invoke("write_session", {{"sessionId", "s"}}),
            std::make_pair(true, std::string("null")));
  EXPECT_EQ(f.invoke("wheel_scroll_lines", nullptr), std::make_pair(true, std::string("3")));
  EXPECT_EQ(f.invoke("host_connection", nullptr),
            std::make_pair(true, std::string(R"({"state":"connecting"})")));
  // The required text is missing from the arguments; the error has to name that field.
  auto bad = f.invoke("copy_text", Json::object());
  EXPECT_FALSE(bad.first);
  EXPECT_NE(bad.second.find("text"), std::string::npos);
  EXPECT_EQ(f.invoke("read_clipboard", nullptr),
            std::make_pair(false, std::string("The clipboard holds no text.")));
}

TEST(App, ForwardedCommandsCarryTheViewsLabelAndTheHostsAnswer) {
  Fixture f;
  f.connect();
  auto answer = std::make_shared<Answer>();
  f.app->on_invoke("terminal-a", "rename_project", R"({"projectId":"p"})",
                   std::make_shared<Recorder>(answer));
  auto calls = f.wire.of<desktop_pipe::client_msg::Call>();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].label, "terminal-a");
  EXPECT_EQ(calls[0].op, "rename_project");
  EXPECT_EQ(calls[0].args.get(), (Json{{"projectId", "p"}}));
  // The reply finds its responder by the call's id. Here the result is empty and the error is set,
  // so the page's call is rejected with the error text.
  f.app->handle(desktop_pipe::host_msg::Reply{*calls[0].id, std::nullopt, "Project not found."});
  EXPECT_EQ(answer->wait(), std::make_pair(false, std::string("Project not found.")));

  // A body that is not JSON travels as null arguments; fire-and-forget
  // calls carry no id.
  auto raw = std::make_shared<Answer>();
  f.app->on_invoke("terminal-a", "get_state", "not json", std::make_shared<Recorder>(raw));
  // Can use the waiting helper although a host is connected, because this command is answered
  // without a reply.
  f.invoke("log_debug", {{"message", "m"}});
  calls = f.wire.of<desktop_pipe::client_msg::Call>();
  // The wire keeps everything since the connection: rename_project, get_state, then log_debug.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[1].args.get().is_null());
  EXPECT_FALSE(calls[2].id);
  f.app->handle(desktop_pipe::host_msg::Reply{*calls[1].id, Json{{"a", 1}}, std::nullopt});
  EXPECT_EQ(raw->wait(), std::make_pair(true, std::string(R"({"a":1})")));
}

// Offsets count from the start of a session's output. "before" fills 0 to 6, "covered" 6 to 13,
// "past" 13 to 17, and "after" starts at 17. An answer with endOffset 13 therefore swallows
// "covered" and lets "past" through.
TEST(App, OutputAnAttachAnswerCoversIsNotHandedToThePage) {
  // What waits for the page when the call goes out is dropped; what comes
  // until the reply is held, and only what lies past the answer's end is
  // handed on (all of it when the call is refused).
  struct Case {
    bool answered;
    std::vector<std::string> data;
  };
  // "before" is listed in both cases because the fake window layer had already recorded it; the
  // drop is checked separately. In the refused case "covered" comes after the other session's and
  // the other window's output although it arrived first, which shows that only the attached
  // session in its own window is held.
  const Case cases[] = {
      {true,
       {"terminal-a s1 before", "terminal-a s2 other session", "terminal-b s1 other window",
        "terminal-a s1 past", "terminal-a s1 after"}},
      {false,
       {"terminal-a s1 before", "terminal-a s2 other session", "terminal-b s1 other window",
        "terminal-a s1 covered", "terminal-a s1 past", "terminal-a s1 after"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.connect();
    // Flattens the recorded events to "label session data", so that order, target and content are
    // compared at once.
    auto data = [&] {
      std::vector<std::string> out;
      for (const auto& e : f.ui.emitted) {
        auto payload = Json::parse(e.payload);
        out.push_back(e.label + " " + payload["sessionId"].get<std::string>() + " " +
                      payload["data"].get<std::string>());
      }
      return out;
    };
    f.app->data({"terminal-a", "s1", "before", 0});
    auto answer = std::make_shared<Answer>();
    f.app->on_invoke("terminal-a", "attach_session", R"({"sessionId":"s1","cols":80,"rows":24})",
                     std::make_shared<Recorder>(answer));
    // Checked before any reply: the drop happens when the call goes out, not when it is answered.
    EXPECT_EQ(f.ui.dropped_streams, (std::vector<std::string>{"terminal-a s1"}));
    f.app->data({"terminal-a", "s1", "covered", 6});
    f.app->data({"terminal-a", "s2", "other session", 0});
    f.app->data({"terminal-b", "s1", "other window", 0});
    f.app->data({"terminal-a", "s1", "past", 13});
    auto call = f.wire.of<desktop_pipe::client_msg::Call>().back();
    EXPECT_EQ(call.op, "attach_session");
    if (c.answered) {
      f.app->handle(desktop_pipe::host_msg::Reply{*call.id, Json{{"endOffset", 13}}, std::nullopt});
      EXPECT_EQ(answer->wait(), std::make_pair(true, std::string(R"({"endOffset":13})")));
    } else {
      f.app->handle(desktop_pipe::host_msg::Reply{*call.id, std::nullopt, "No such session."});
      EXPECT_EQ(answer->wait(), std::make_pair(false, std::string("No such session.")));
    }
    // Output after the reply is handed on directly in both cases, so the hold ends with a refusal
    // as well as with an answer.
    f.app->data({"terminal-a", "s1", "after", 17});
    EXPECT_EQ(data(), c.data) << c.answered;
    EXPECT_EQ(f.ui.emitted.front().stream, "s1");
  }
}

TEST(App, InputToASessionAsksTheWindowToSkipItsWaitingOutput) {
  // Only input names a session whose waiting output it skips; a write
  // without a session id skips nothing and still goes to the host.
  Fixture f;
  f.connect();
  // The first body holds a Ctrl-C as a JSON escape; the second has no session id. The answers are
  // never awaited, since no reply is fed.
  for (const char* args : {R"({"sessionId":"s1","data":"\u0003","cols":80,"rows":24})",
                           R"({"data":"x","cols":80,"rows":24})"}) {
    f.app->on_invoke("terminal-a", "write_session", args,
                     std::make_shared<Recorder>(std::make_shared<Answer>()));
  }
  f.app->on_invoke("terminal-a", "resize_session", R"({"sessionId":"s1","cols":80,"rows":24})",
                   std::make_shared<Recorder>(std::make_shared<Answer>()));
  // One entry for three commands: the write without an id and the resize that follows add none.
  EXPECT_EQ(
      f.ui.skipped_streams,
      (std::vector<std::string>{"terminal-a s1 " + std::to_string(client::input_skip_bytes)}));
  const auto calls = f.wire.of<desktop_pipe::client_msg::Call>();
  ASSERT_GE(calls.size(), 3u);
  // Indexed from the end, so calls sent ahead of these three would not disturb the check. The last
  // one is the resize.
  EXPECT_EQ(calls[calls.size() - 3].op, "write_session");
  EXPECT_EQ(calls[calls.size() - 2].op, "write_session");
}

TEST(App, FolderCommandsOpenOnlyFolders) {
  Fixture f;
  f.connect();
  auto answer = std::make_shared<Answer>();
  f.app->on_invoke("terminal-a", "open_project_folder", R"({"projectId":"p"})",
                   std::make_shared<Recorder>(answer));
  auto call = f.wire.of<desktop_pipe::client_msg::Call>().back();
  EXPECT_EQ(call.op, "project_folder");
  // A number where a path is expected: the page gets an error quoting the value, and no folder is
  // opened.
  f.app->handle(desktop_pipe::host_msg::Reply{*call.id, Json(5), std::nullopt});
  EXPECT_EQ(answer->wait(), std::make_pair(false, std::string("the host answered 5 for a folder")));

  auto second = std::make_shared<Answer>();
  f.app->on_invoke("terminal-a", "open_session_folder", R"({"sessionId":"s"})",
                   std::make_shared<Recorder>(second));
  call = f.wire.of<desktop_pipe::client_msg::Call>().back();
  // The fixture's home serves as the answer because it is a real directory on disk.
  f.app->handle(
      desktop_pipe::host_msg::Reply{*call.id, Json(f.home.path().string()), std::nullopt});
  EXPECT_EQ(second->wait(), std::make_pair(true, std::string("null")));
  EXPECT_EQ(f.ui.uris.back(), "file://" + f.home.path().string());
}

TEST(App, CreateProjectCancelledAsksNoHost) {
  Fixture f;
  f.connect();
  // The fake's folder picker has nothing picked yet, which counts as cancelling: the command
  // resolves to null and no call goes out.
  EXPECT_EQ(f.invoke("create_project", {{"cols", 80}, {"rows", 24}}),
            std::make_pair(true, std::string("null")));
  EXPECT_TRUE(f.wire.of<desktop_pipe::client_msg::Call>().empty());
  // The bytes 0xFF and 0xFE never occur in UTF-8, so JSON text cannot carry this path. It must be
  // refused before a call is made.
  f.ui.picked = std::string("/tmp/\xff\xfe");
  auto refused = f.invoke("create_project", {{"cols", 80}, {"rows", 24}});
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find("not valid UTF-8"), std::string::npos);
  EXPECT_TRUE(f.wire.of<desktop_pipe::client_msg::Call>().empty());
}

TEST(App, HostMessagesReachTheirWindows) {
  Fixture f;
  f.connect();
  // Besides being relayed, this event teaches the connection which project the window shows, as
  // checked further down.
  f.app->handle(desktop_pipe::host_msg::Event{"desktop-state", std::string("terminal-a"),
                                              Json{{"currentProjectId", "p7"}}});
  f.app->handle(desktop_pipe::host_msg::Event{"update-status", std::nullopt, Json{{"x", 1}}});
  f.app->data({"terminal-a", "s1", "he\"llo", 42});
  ASSERT_EQ(f.ui.emitted.size(), 3u);
  EXPECT_EQ(f.ui.emitted[0].label, "terminal-a");
  // An event without a target window is emitted under an empty label.
  EXPECT_EQ(f.ui.emitted[1].label, "");
  EXPECT_EQ(f.ui.emitted[2].name, "desktop-data");
  // Compared as parsed JSON, so the order of keys does not matter, while the quote in the data
  // still proves the escaping.
  EXPECT_EQ(Json::parse(f.ui.emitted[2].payload),
            (Json{{"sessionId", "s1"}, {"data", "he\"llo"}, {"offset", 42}}));
  EXPECT_EQ(f.app->connection().project_of("terminal-a"), "p7");

  desktop_pipe::OpenWindow window;
  window.label = "terminal-a";
  window.title = "T";
  window.visible = true;
  f.app->handle(desktop_pipe::host_msg::Open{3, window});
  // The label is already taken by the first request. The second is still answered, under its own
  // request number, with a failure.
  f.app->handle(desktop_pipe::host_msg::Open{4, window});
  auto opened = f.wire.of<desktop_pipe::client_msg::Opened>();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].outcome.outcome, desktop_pipe::OpenOutcome::Kind::window);
  EXPECT_EQ(opened[1].request, 4u);
  EXPECT_EQ(opened[1].outcome.outcome, desktop_pipe::OpenOutcome::Kind::failed);

  // Destroy then show: the show meets no window and stops there.
  f.app->handle(desktop_pipe::host_msg::Window{
      "terminal-a", {desktop_pipe::window_op::Destroy{}, desktop_pipe::window_op::Show{}}});
  EXPECT_EQ(f.ui.ops, (std::vector<std::string>{"terminal-a destroy"}));
}

TEST(App, WindowEventsTellAUsersCloseFromTheHosts) {
  Fixture f;
  f.connect();
  // A close request followed by the destruction makes one Closed message, marked as the user's.
  // The other window is destroyed with no request before it, so its message is not.
  f.app->on_window_event("terminal-a", WindowEvent::close_requested);
  f.app->on_window_event("terminal-a", WindowEvent::destroyed);
  f.app->on_window_event("terminal-b", WindowEvent::destroyed);
  f.app->on_window_event("terminal-b", WindowEvent::focused);
  auto closed = f.wire.of<desktop_pipe::client_msg::Closed>();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_TRUE(closed[0].by_user);
  EXPECT_FALSE(closed[1].by_user);
  auto focused = f.wire.of<desktop_pipe::client_msg::Focused>();
  ASSERT_EQ(focused.size(), 1u);
  EXPECT_TRUE(focused[0].focused);
}

TEST(App, ASecondLaunchAsksTheHostOrBringsAWindowForward) {
  Fixture f;
  f.ui.open["terminal-b"] = {"terminal-b", false, true};
  f.ui.open["terminal-a"] = {"terminal-a", false, true};
  std::vector<std::string> args{"quorvane", "--focus-session", "s-2"};
  // No host yet: the session to focus is remembered in the startup state, and one window is
  // brought forward in three steps, unminimize, show, focus.
  f.app->on_second_launch(args);
  EXPECT_EQ(f.app->startup().focus_session(), "s-2");
  EXPECT_EQ(f.ui.ops, (std::vector<std::string>{"terminal-a unminimize", "terminal-a show",
                                                "terminal-a focus"}));
  f.connect();
  // Cleared so that the empty list below speaks of the second launch alone: with a host, the
  // request goes there and no window is touched.
  f.ui.ops.clear();
  f.app->on_second_launch(args);
  auto calls = f.wire.of<desktop_pipe::client_msg::Call>();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "focus_session");
  EXPECT_EQ(calls[0].args.get(), (Json{{"sessionId", "s-2"}}));
  EXPECT_TRUE(f.ui.ops.empty());
}

TEST(App, RelaunchStartsTheRecordedExecutableOnce) {
  test_support::TempDir dir;
  auto script = dir / "relaunched.sh";
  auto out = dir / "args";
  // Stands in for the application's executable and appends the arguments it was started with to a
  // file.
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << out.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  AppHooks hooks;
  hooks.executable = script.string();
  Fixture f({"quorvane"}, hooks);
  f.connect();
  f.ui.open["terminal-a"] = {"terminal-a", true, true};
  // The connection must know the window's project beforehand, since the record of windows to
  // reopen names it.
  f.app->connection().note_state("terminal-a", {{"currentProjectId", "p1"}});
  f.app->relaunch(true);
  // The repeated request must send no second goodbye.
  f.app->relaunch(true);
  EXPECT_EQ(f.ui.quit_status, 0);
  EXPECT_TRUE(f.ui.open.empty());
  auto goodbyes = f.wire.of<desktop_pipe::client_msg::Goodbye>();
  ASSERT_EQ(goodbyes.size(), 1u);
  EXPECT_EQ(goodbyes[0].reason, "relaunch");
  // The folder lies under the fixture's XDG_DATA_HOME, so the record of windows to reopen is
  // written to and taken from the temporary home.
  auto windows = take_reopen_in(f.home.path() / "data" / "com.quorvane.desktop", now_ms());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].project_id, "p1");
  EXPECT_TRUE(windows[0].focused);
  std::string line;
  // The started program runs on its own, so its output is polled for, up to 400 times 50 ms, or 20
  // seconds.
  for (int i = 0; i < 400 && line.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(out);
    std::getline(in, line);
  }
  // The new process is told the id of the one it replaces, which is this test's own process.
  EXPECT_EQ(line, "--relaunched-from " + std::to_string(::getpid()) + " --relaunched-for-host");
  EXPECT_TRUE(f.ui.boxes.empty());
}

TEST(App, ARelaunchThatCannotStartSaysSo) {
  AppHooks hooks;
  hooks.executable = "/nonexistent/quorvane";
  Fixture f({"quorvane"}, hooks);
  f.app->relaunch(false);
  ASSERT_EQ(f.ui.boxes.size(), 1u);
  EXPECT_NE(f.ui.boxes[0].find("could not start again"), std::string::npos);
  // The application quits even though nothing was started in its place; the message box is the
  // only sign of the failure.
  EXPECT_EQ(f.ui.quit_status, 0);
}

TEST(App, QuitWithoutAHostQuitsWithoutAsking) {
  Fixture f;
  f.app->start_quit_worker();
  // The worker runs apart from the test, so its result is polled for, at most about 4 seconds.
  for (int i = 0; i < 400 && !f.ui.quit_status; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.ui.quit_status, 0);
  EXPECT_TRUE(f.ui.questions.empty());
}

TEST(App, QuitAsksAndCancelStopsNothing) {
  Fixture f;
  // A host that answers from another thread, as the pipe's reader would.
  std::atomic<bool> stop{false};
  f.connect();
  std::thread host([&] {
    // Counts the calls already replied to. Each snapshot only grows at its end, so this index
    // stays right from one round to the next.
    std::size_t answered = 0;
    while (!stop.load()) {
      auto calls = f.wire.of<desktop_pipe::client_msg::Call>();
      for (; answered < calls.size(); ++answered) {
        const auto& call = calls[answered];
        // Stays null for an operation not named below, so each call still gets a reply.
        Json ok;
        if (call.op == "get_state") {
          // One running session makes the worker go on to ask for its programs; the "sleep"
          // answered there turns up in the question's text.
          ok = {{"sessions", Json::array({{{"id", "s"}, {"status", "running"}}})}};
        }
        if (call.op == "session_running_programs") ok = Json::array({"sleep"});
        f.app->handle(desktop_pipe::host_msg::Reply{*call.id, ok, std::nullopt});
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  f.app->start_quit_worker();
  // Waits up to about 4 seconds for the question. The lock is held only for the check, so the
  // worker can take it in between.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(f.ui.mutex);
      if (!f.ui.questions.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Gives the worker time to act on the cancelled question; a wrong quit or a stop_host call would
  // show up in the checks below.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(f.ui.mutex);
    ASSERT_EQ(f.ui.questions.size(), 1u);
    EXPECT_EQ(f.ui.questions[0],
              "Terminate running processes in this tab? | Quitting Quorvane will terminate the "
              "running process: sleep.");
    EXPECT_FALSE(f.ui.quit_status);
  }
  stop = true;
  // The thread uses the fixture and the stop flag by reference, so it has to end before they do.
  // After the join the list of calls is read once.
  host.join();
  for (const auto& call : f.wire.of<desktop_pipe::client_msg::Call>()) {
    EXPECT_NE(call.op, "stop_host");
  }
}

}  // namespace
}  // namespace client
