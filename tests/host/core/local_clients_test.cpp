// Command-line terminal clients through Core with real shells: their
// requests, what they see of a session (replay, live output, exits), and
// the sessions they leave behind.
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "host/core/cli_clients/cli_clients.hpp"
#include "host/core/session_buffer.hpp"
#include "host/core/viewers/viewers.hpp"
#include "shared/terminal_socket/output_frame.hpp"
#include "support/log_wait.hpp"
#include "support/scoped_env.hpp"

namespace core_test {
namespace {

using nlohmann::json;

// One local client: what the core sent it so far (an inbox shared with its
// sink, since the core may outlive the test body) and every text read.
class Client {
 public:
  // The sink captures the inbox by shared pointer and not the client itself, so a text that
  // arrives after this object is gone still has somewhere to go. The lock is needed because the
  // core may call the sink from another thread.
  Client(core::Core& core, std::string id) : core_(core), id_(std::move(id)) {
    core_.cli_clients().add_local_client(id_, [inbox = inbox_](std::string text) {
      std::lock_guard lock(inbox->mutex);
      inbox->texts.push_back(std::move(text));
      return true;
    });
  }
  const std::string& id() const { return id_; }

  void say(const json& value) { core_.cli_clients().handle_local_raw(id_, value.dump()); }
  // Sends the text exactly as given, which is the way to deliver something that is not valid JSON.
  void say(const std::string& text) { core_.cli_clients().handle_local_raw(id_, text); }

  // The first text received (now or within seconds) that `matches`.
  std::optional<json> await(const std::function<bool(const json&)>& matches) {
    // Every poll goes through all texts since the client was made, not just the new ones. A text
    // that matched once will match again, so a caller waiting for something new needs a condition
    // that older texts do not meet.
    std::optional<json> found;
    eventually([&] {
      for (const json& value : received()) {
        if (matches(value)) {
          found = value;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<json> answer(const std::string& request_id) {
    // Texts without a request id, such as snapshots, read as "" and do not match. Reusing an id
    // would return the earlier answer, which is why the tests count up: "l1", "l2", "l3".
    return await([&](const json& v) { return v.value("requestId", "") == request_id; });
  }
  std::vector<json> received() {
    std::vector<std::string> texts;
    {
      // The lock covers only the swap, so the sink is not held up while the texts are parsed. Each
      // text is parsed once and then kept in received_, which the sink never touches.
      std::lock_guard lock(inbox_->mutex);
      texts.swap(inbox_->texts);
    }
    for (auto& text : texts) received_.push_back(parsed(text));
    return received_;
  }
  // An output frame reads as {"frame": true, "sessionId", "offset", "data"},
  // and must be one whole frame.
  static json parsed(const std::string& text) {
    // The first byte tells a frame from a JSON line. An empty text is not a frame and goes to
    // json::parse, which throws on it.
    if (text.empty() || text[0] != terminal_socket::frame_mark) return json::parse(text);
    terminal_socket::StreamReader reader(0, 1 << 26);
    // The reader must take every byte: a smaller count would mean that something follows the frame
    // in the same text.
    EXPECT_EQ(reader.put(text), text.size());
    EXPECT_EQ(reader.state(), terminal_socket::StreamReader::State::output);
    // EXPECT_EQ does not stop the function, so this check keeps take_output from being called when
    // no complete output is there.
    if (reader.state() != terminal_socket::StreamReader::State::output) return nullptr;
    auto output = reader.take_output();
    return {{"frame", true},
            {"sessionId", output.session_id},
            {"offset", output.offset},
            {"data", output.bytes}};
  }

  // Leaves as a client that quit: a session still bound to it ends too.
  void leave() { core_.cli_clients().remove_local_client(id_); }
  // The false makes the difference from leave(): the client is removed, but the session bound to
  // it lives on.
  void drop() { core_.cli_clients().remove_local_client(id_, false); }

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<std::string> texts;
  };
  core::Core& core_;
  std::string id_;
  // Created by its initializer, and so already there when the constructor's body copies it into
  // the sink.
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::vector<json> received_;
};

// The request id is always "e", which entered_id waits for, so a client should enter only one
// session. With detached set, the session is not bound to the client and survives its leaving.
json enter(const std::string& cwd, bool detached = false, json command = nullptr) {
  return {{"type", "local.enter"}, {"requestId", "e"}, {"cwd", cwd},
          {"command", command},    {"cols", 90},       {"rows", 20},
          {"detached", detached}};
}

// Gives "" when no answer comes in time, so callers assert on a non-empty id before they go on.
std::string entered_id(Client& client) {
  auto answer = client.answer("e");
  return answer ? answer->at("session").value("id", "") : "";
}

// Asks for a fresh list on each call, provided that request_id has not been used by this client
// before. The result is null both when no answer comes and when the session is not in the list.
json entry_of(Client& client, const std::string& id, const std::string& request_id) {
  client.say(json{{"type", "local.list"}, {"requestId", request_id}});
  auto answer = client.answer(request_id);
  if (!answer) return nullptr;
  for (const json& entry : answer->at("sessions")) {
    if (entry.value("id", "") == id) return entry;
  }
  return nullptr;
}

TEST_F(CoreTest, ALocalClientStartsListsWatchesAndEndsItsSession) {
  auto core = make_core(false);
  Client client(*core, "local-a");
  client.say(json{{"type", "local.hello"}, {"requestId", "h"}, {"terminal", "xterm"}});
  EXPECT_EQ(client.answer("h"), (json{{"type", "ok"}, {"requestId", "h"}}));

  client.say(enter(work().string()));
  const std::string id = entered_id(client);
  ASSERT_FALSE(id.empty());
  json entry = entry_of(client, id, "l1");
  EXPECT_EQ(entry["project"], "work");
  // The session was started without detached, so it is bound to this client. That binding is what
  // makes the leave() at the end of the test close it.
  EXPECT_EQ(entry["bound"], true);
  EXPECT_EQ(entry["viewers"], json::array());
  EXPECT_EQ(entry["status"], "running");

  // Attached: the replay, then live output at its offsets, and its name
  // among the viewers.
  client.say(json{{"type", "session.attach"},
                  {"requestId", "a"},
                  {"sessionId", id},
                  {"cols", 90},
                  {"rows", 20},
                  {"claim", true}});
  auto buffer = client.answer("a");
  ASSERT_TRUE(buffer);
  EXPECT_EQ((*buffer)["type"], "session.buffer");
  EXPECT_FALSE(buffer->at("streamId").get<std::string>().empty());
  // "xterm" is the terminal name given in the hello. Before the attach the same list was empty, so
  // being bound does not make a client a viewer.
  EXPECT_EQ(entry_of(client, id, "l2")["viewers"], json::array({"xterm"}));
  client.say(json{{"type", "session.input"}, {"sessionId", id}, {"data", "echo out-$((6*7))\r"}});
  // The terminal echoes the typed line with "$((6*7))" in it; "out-42" can only come from the
  // shell having run it.
  auto output = client.await([&](const json& v) {
    return v.value("type", "") == "session.output" &&
           v.value("data", "").find("out-42") != std::string::npos;
  });
  ASSERT_TRUE(output);
  EXPECT_EQ((*output)["sessionId"], id);
  const auto text = history(*core, id);
  const auto start = core->viewers().session_buffer(id)->start_offset;
  const auto offset = (*output)["offset"].get<std::uint64_t>();
  // Offsets count from the start of the stream, while the history starts at start_offset. If that
  // were 1000 and the output's offset 1200, its bytes would stand at index 200 of the text.
  EXPECT_EQ(text.substr(offset - start, (*output)["data"].get<std::string>().size()),
            (*output)["data"]);

  // The size follows the client that claimed it.
  client.say(json{{"type", "session.resize"}, {"sessionId", id}, {"cols", 101}, {"rows", 33}});
  client.say(json{{"type", "session.input"}, {"sessionId", id}, {"data", "stty size\r"}});
  // stty prints rows before columns, so 101 columns by 33 rows reads "33 101".
  EXPECT_TRUE(shows(*core, id, "33 101")) << history(*core, id);

  // A hello without a name clears it.
  client.say(json{{"type", "local.hello"}, {"requestId", "h2"}});
  ASSERT_TRUE(client.answer("h2"));
  EXPECT_EQ(entry_of(client, id, "l3")["viewers"], json::array({"a terminal"}));

  // Leaving without detaching ends the session, with a log line.
  client.leave();
  // Checked without waiting: the session must be gone by the time the client's removal returns.
  EXPECT_FALSE(core->has_session(id));
  EXPECT_TRUE(test_support::wait_for_log_line(dir_ / "tmp" / "quorvane-sync.log",
                                              "local-a left without detaching; ending " + id));
}

// A client whose hello asked for frames gets the session's output as frames,
// one that did not the "session.output" lines: the same bytes at the same
// offsets. A hello again without the ask takes the frames back.
TEST_F(CoreTest, OutputAsFramesOnlyToTheClientThatAskedForThem) {
  auto core = make_core(false);
  Client framed(*core, "local-f");
  Client plain(*core, "local-p");
  struct Hello {
    json ask;
    json answer;
  };
  // The order matters: the first hello, with version 0, gets no frames, and the second turns them
  // on for the rest of the test. Asking for 7 is answered with 1, the version actually in use.
  const Hello hellos[] = {
      {json{{"type", "local.hello"}, {"requestId", "h0"}, {"rawOutput", 0}},
       json{{"type", "ok"}, {"requestId", "h0"}}},
      // A later version than this host knows gets the one it speaks.
      {json{{"type", "local.hello"}, {"requestId", "h1"}, {"rawOutput", 7}},
       json{{"type", "ok"}, {"requestId", "h1"}, {"rawOutput", 1}}},
  };
  for (const Hello& hello : hellos) {
    framed.say(hello.ask);
    EXPECT_EQ(framed.answer(hello.ask["requestId"]), hello.answer);
  }
  plain.say(json{{"type", "local.hello"}, {"requestId", "h"}});
  EXPECT_EQ(plain.answer("h"), (json{{"type", "ok"}, {"requestId", "h"}}));

  // Started detached, so neither client's leaving ends the session; the test closes it itself at
  // the end.
  framed.say(enter(work().string(), true));
  const std::string id = entered_id(framed);
  ASSERT_FALSE(id.empty());
  for (Client* client : {&framed, &plain}) {
    client->say(json{{"type", "session.attach"},
                     {"requestId", "a"},
                     {"sessionId", id},
                     {"cols", 90},
                     {"rows", 20},
                     {"claim", false}});
    ASSERT_TRUE(client->answer("a"));
  }
  framed.say(json{{"type", "session.input"}, {"sessionId", id}, {"data", "echo out-$((6*7))\r"}});
  // Works for both forms, since parsed() gives a frame the same "data" key that an output line
  // has. Texts without data read as "" and do not match.
  const auto has_42 = [](const json& v) {
    return v.value("data", "").find("out-42") != std::string::npos;
  };
  const auto frame = framed.await(has_42);
  const auto line = plain.await(has_42);
  ASSERT_TRUE(frame && line);
  EXPECT_TRUE(frame->value("frame", false));
  EXPECT_EQ((*line)["type"], "session.output");
  // Equal offsets and equal data also mean that the output was cut into the same pieces for both
  // clients.
  EXPECT_EQ((*frame)["offset"], (*line)["offset"]);
  EXPECT_EQ((*frame)["data"], (*line)["data"]);
  EXPECT_EQ((*frame)["sessionId"], id);
  // received() returns everything since the client was made, so this covers the whole time up to
  // here. It has to come before the next hello, after which "session.output" lines are expected.
  for (const json& v : framed.received()) EXPECT_NE(v.value("type", ""), "session.output");

  framed.say(json{{"type", "local.hello"}, {"requestId", "h2"}});
  EXPECT_EQ(framed.answer("h2"), (json{{"type", "ok"}, {"requestId", "h2"}}));
  framed.say(json{{"type", "session.input"}, {"sessionId", id}, {"data", "echo back-$((6*7))\r"}});
  const auto back = framed.await(
      [](const json& v) { return v.value("data", "").find("back-42") != std::string::npos; });
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["type"], "session.output");
  framed.leave();
  plain.leave();
  EXPECT_TRUE(core->close_session(id));
}

// A client the host let go of for falling behind reconnects and binds its
// session again; the drop itself must not end the session it started.
TEST_F(CoreTest, AClientDroppedForFallingBehindKeepsItsSession) {
  auto core = make_core(false);
  Client first(*core, "local-slow");
  first.say(enter(work().string()));
  const std::string id = entered_id(first);
  ASSERT_FALSE(id.empty());
  // The new client below has a different id, so the session must survive with no client bound to
  // it in between.
  first.drop();
  EXPECT_TRUE(core->has_session(id));

  Client again(*core, "local-back");
  // Binding hands the session to the new client, and from then on it ends when that client leaves.
  again.say(json{{"type", "local.bind"}, {"requestId", "b"}, {"sessionId", id}});
  EXPECT_EQ(again.answer("b")->value("type", ""), "ok");
  again.leave();
  EXPECT_FALSE(core->has_session(id));
}

// Command-line clients are invisible to the others: thousands of idle ones
// closing at once must not cost a snapshot each to every one left.
TEST_F(CoreTest, ClientsLeavingWithNothingToShowSendNothing) {
  auto core = make_core(false);
  Client watcher(*core, "local-watcher");
  // Counts over all texts so far, so the number only grows and two readings can be subtracted. The
  // comparison adds 1 for each snapshot and 0 for any other text.
  const auto snapshots = [&] {
    std::size_t count = 0;
    for (const json& value : watcher.received()) count += value.value("type", "") == "snapshot";
    return count;
  };
  const std::size_t before = snapshots();
  constexpr int leaving = 40;
  for (int i = 0; i < leaving; ++i) {
    Client idle(*core, "local-idle-" + std::to_string(i));
    idle.leave();
  }
  // The sweeps may broadcast meanwhile; a departure adds nothing.
  EXPECT_LT(snapshots() - before, std::size_t{leaving / 4});
}

TEST_F(CoreTest, DetachingFromEveryClientTellsTheOnesAttached) {
  auto core = make_core(false);
  Client owner(*core, "local-owner");
  Client viewer(*core, "local-viewer");
  owner.say(enter(work().string()));
  const std::string id = entered_id(owner);
  ASSERT_FALSE(id.empty());
  viewer.say(json{{"type", "session.attach"},
                  {"requestId", "a"},
                  {"sessionId", id},
                  {"cols", 80},
                  {"rows", 24},
                  {"claim", false}});
  ASSERT_TRUE(viewer.answer("a"));

  // Only the sender lets go: nobody is told.
  viewer.say(
      json{{"type", "local.detach"}, {"requestId", "d1"}, {"sessionId", id}, {"all", false}});
  EXPECT_EQ(viewer.answer("d1")->value("type", ""), "ok");
  // The viewer detached only itself, so the owner's binding is untouched.
  EXPECT_EQ(entry_of(owner, id, "l1")["bound"], true);

  // Without "all" the request means every client, as the message to the viewer and the lost
  // binding show.
  owner.say(json{{"type", "local.detach"}, {"requestId", "d2"}, {"sessionId", id}});
  EXPECT_EQ(owner.answer("d2")->value("type", ""), "ok");
  auto told = viewer.await([](const json& v) { return v.value("type", "") == "local.detached"; });
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, (json{{"type", "local.detached"}, {"sessionId", id}}));
  EXPECT_EQ(entry_of(owner, id, "l2")["bound"], false);
  // The sender already has its "ok" and must not get the notice as well.
  for (const json& value : owner.received()) EXPECT_NE(value.value("type", ""), "local.detached");

  // Unbound, the session outlives both clients.
  owner.leave();
  viewer.leave();
  EXPECT_TRUE(core->has_session(id));

  Client late(*core, "local-late");
  late.say(json{{"type", "local.detach"}, {"requestId", "d3"}, {"sessionId", "nope"}});
  EXPECT_EQ(*late.answer("d3"), (json{{"type", "error"},
                                      {"requestId", "d3"},
                                      {"code", "NOT_FOUND"},
                                      {"message", "No running session has that id."}}));
  // Unlike detaching, binding to an id that does not exist is answered with "ok".
  late.say(json{{"type", "local.bind"}, {"requestId", "b"}, {"sessionId", "nope"}});
  EXPECT_EQ(late.answer("b")->value("type", ""), "ok");
}

TEST_F(CoreTest, SendingNamesTheTargetBeforeAnythingIsLetGo) {
  auto core = make_core(false);
  Client client(*core, "local-send");
  client.say(enter(work().string()));
  const std::string id = entered_id(client);
  ASSERT_FALSE(id.empty());
  // "APP" in capitals names a terminal application, which is not found.
  client.say(json{{"type", "local.send"}, {"requestId", "s1"}, {"sessionId", id}, {"to", "APP"}});
  auto refused = client.answer("s1");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["code"], "COMMAND_FAILED");
  // The refused request must leave the binding as it was; otherwise a mistyped target would detach
  // the session and open nothing.
  EXPECT_EQ(entry_of(client, id, "l1")["bound"], true);

  // With no target named, sending just lets go of the session, which then survives the client's
  // leaving.
  client.say(json{{"type", "local.send"}, {"requestId", "s2"}, {"sessionId", id}});
  EXPECT_EQ(client.answer("s2")->value("type", ""), "ok");
  EXPECT_EQ(entry_of(client, id, "l2")["bound"], false);
  client.leave();
  EXPECT_TRUE(core->has_session(id));
}

TEST_F(CoreTest, SendingToATerminalAppOpensItOnTheSession) {
  // A stand-in xterm first on the PATH, which writes down how it was started.
  const fs::path apps = dir_ / "apps";
  fs::create_directories(apps);
  // The script writes one argument per line to a temporary file and then renames it. The ".out"
  // file therefore appears only when complete, and the test can read it as soon as it exists.
  std::ofstream(apps / "xterm") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && "
                                   "/bin/mv \"$0.tmp\" \"$0.out\"\n";
  fs::permissions(apps / "xterm", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  test_support::ScopedEnv env("PATH", apps.string() + ":" + (path ? path : "/usr/bin:/bin"));

  auto core = make_core(false);
  Client client(*core, "local-to-app");
  client.say(enter(work().string()));
  const std::string id = entered_id(client);
  ASSERT_FALSE(id.empty());
  client.say(json{{"type", "local.send"},
                  {"requestId", "s"},
                  {"sessionId", id},
                  {"to", "XTerm"},
                  {"all", true}});
  EXPECT_EQ(client.answer("s"), (json{{"type", "ok"}, {"requestId", "s"}}));
  EXPECT_TRUE(eventually([&] { return fs::exists(apps / "xterm.out"); }, std::chrono::minutes(2)));
  std::ifstream out(apps / "xterm.out");
  std::vector<std::string> words;
  for (std::string line; std::getline(out, line);) words.push_back(line);
  // The four words are "-e", the program to run, "attach" and the session id. The program's path
  // depends on the build, so words[1] is not compared.
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], "-e");
  EXPECT_EQ(words[2], "attach");
  EXPECT_EQ(words[3], id);
  EXPECT_TRUE(core->has_session(id));
}

TEST_F(CoreTest, ALocalClientsOtherTexts) {
  auto core = make_core(false);
  struct Case {
    std::string text;
    json answer;  // null: none
  };
  const Case cases[] = {
      {R"({"type":"local.list"})",
       {{"type", "error"},
        {"code", "BAD_MESSAGE"},
        {"message", "The message could not be parsed."}}},
      {"not json",
       {{"type", "error"},
        {"code", "BAD_MESSAGE"},
        {"message", "The message could not be parsed."}}},
      {R"({"type":"pair","requestId":"p","token":"t","device":{"id":"d","name":"n","platform":"x"}})",
       {{"type", "error"},
        {"requestId", "p"},
        {"code", "PAIRING_DENIED"},
        {"message", "This pairing could not be verified. Scan the desktop's QR again."}}},
      {R"({"type":"device.unpair","requestId":"u"})",
       {{"type", "error"},
        {"requestId", "u"},
        {"code", "AUTH_REQUIRED"},
        {"message", "Pair or authenticate before sending commands."}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own client, because the wait below accepts the first text of any kind and
    // must not find an earlier case's answer.
    Client client(*core, "local-texts-" + std::to_string(++n));
    client.say(c.text);
    auto got = client.await([](const json&) { return true; });
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.answer) << c.text;
  }
}

TEST_F(CoreTest, AnExitReachesClientsInTheSnapshot) {
  auto core = make_core(false);
  Client client(*core, "local-exit");
  // The command ends at once with status 3. Being detached, the session is not bound to the
  // client, which learns of the exit from a snapshot.
  client.say(enter(work().string(), true, json::array({"exit", "3"})));
  const std::string id = entered_id(client);
  ASSERT_FALSE(id.empty());
  auto exited = client.await([&](const json& v) {
    // The type is checked first because other texts have no "snapshot" key, and indexing a const
    // json with a missing key is undefined behaviour.
    if (v.value("type", "") != "snapshot") return false;
    for (const json& s : v["snapshot"]["sessions"]) {
      if (s.value("id", "") == id && s.value("status", "") == "exited") return true;
    }
    return false;
  });
  ASSERT_TRUE(exited);
  client.leave();
}

}  // namespace
}  // namespace core_test
