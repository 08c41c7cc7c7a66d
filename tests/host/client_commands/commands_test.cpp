// What an authorised client's requests do and answer, carried out against a
// live Core: every kind of request with its reply and its refusals, the
// existence test's bounds, the requests that are never answered, and the
// port-bridge requests with their reload.
#include "host/client_commands/commands.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core_fixture.hpp"
#include "host/core/core_options.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/test_seam.hpp"
#include "host/gate_files/gate_files.hpp"
#include "host/gate_files/state_dir.hpp"
#include "host/messages/client_message.hpp"
#include "host/messages/server_message.hpp"
#include "host/port_bridges/bridge_key.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/project.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_store.hpp"

namespace core_test {
namespace {

using nlohmann::json;

// Collects what one client is sent; shared, so that a Core outliving the
// test body never writes into a finished test.
struct Inbox {
  // The mutex guards the list because a reply can be sent from another thread, as with a reload,
  // while the test reads.
  struct Messages {
    std::mutex mutex;
    std::vector<json> list;
  };
  std::shared_ptr<Messages> messages = std::make_shared<Messages>();
  std::function<bool(std::string)> sink() {
    return [messages = messages](std::string text) {
      std::lock_guard lock(messages->mutex);
      messages->list.push_back(json::parse(text));
      return true;
    };
  }
  // What answered a request: the messages that carry its request id (a
  // broadcast snapshot carries none).
  std::vector<json> replies_to(const std::string& request_id) {
    // The matches are copied out under the lock, so the caller can examine them while further
    // messages keep arriving.
    std::lock_guard lock(messages->mutex);
    std::vector<json> out;
    for (const auto& m : messages->list) {
      if (m.contains("requestId") && m["requestId"] == request_id) out.push_back(m);
    }
    return out;
  }
  std::vector<json> errors() {
    std::lock_guard lock(messages->mutex);
    std::vector<json> out;
    for (const auto& m : messages->list) {
      // Finds errors whether or not they carry a request id. Each message must have a "type",
      // because operator[] on a const json needs the key to exist; replies_to therefore tests with
      // contains first.
      if (m["type"] == "error") out.push_back(m);
    }
    return out;
  }
};

class ClientCommandsTest : public CoreTest {
 protected:
  // A Core without a keeper (sessions run in the host), a stored device
  // "phone" and its client "c1".
  // `gate`: a gate runs, as the port-bridge plan sees it.
  std::shared_ptr<core::Core> commanded_core(bool gate = false) {
    // Set before make_core is called, and `gate` is captured by value because the function object
    // is kept in a member after this call returns. Without `gate` the option keeps its default.
    configure_ = [gate](core::CoreOptions& options, store::StoredState& state) {
      if (gate) options.gate_running = [] { return true; };
      store::StoredDevice phone;
      phone.device.id = "phone";
      phone.device.name = "Phone";
      phone.device.key_fingerprint = "SHA256:phonekey";
      state.devices.push_back(phone);
    };
    auto core = make_core(false);
    // The device id given here must equal the stored one above: that is how a request from "c1"
    // finds the settings of "phone". Whatever this client is sent lands in inbox_.
    core->remote_clients().add_client("c1",
                                      remote_client("phone", clock_->unix_ms(), {}, inbox_.sink()));
    return core;
  }

  // Sends one request as the client would and gives what answered it.
  std::vector<json> ask(core::Core& core, json request, const std::string& client = "c1") {
    // Each call takes a new number, so replies to earlier requests cannot be mistaken for this
    // one's. A request that brings its own id keeps it, which lets a test look for a late reply by
    // name.
    const std::string id = "r" + std::to_string(++requests_);
    if (!request.contains("requestId")) request["requestId"] = id;
    // The request passes through its text form, so each use also tests the reading of that kind of
    // message. The streamed error() is evaluated only when the expectation fails, when there is an
    // error to read.
    auto message = messages::read_client_message(request.dump());
    EXPECT_TRUE(message) << request.dump() << ": " << message.error();
    if (!message) return {};
    std::optional<std::string> request_id;
    if (auto held = messages::request_id(*message)) request_id.emplace(*held);
    client_commands::run_client_command(core, client, request_id, *message);
    // Holds only what has arrived by the time the command returns. A reply sent later from another
    // thread is missing here and has to be awaited with `eventually`.
    return inbox_.replies_to(request["requestId"]);
  }

  Inbox inbox_;
  int requests_ = 0;
};

// One request and how it is answered: the reply's type, or "error" with the
// operation's sentence ("*" when any sentence will do).
struct Case {
  std::string name;
  // Called when the row's turn comes, not when the table is built, and given the test's own folder
  // for its paths.
  std::function<json(const fs::path& work)> request;
  std::string reply;
  // Left empty by the rows that succeed; it is compared only when the reply is an error.
  std::string sentence = {};
};

TEST_F(ClientCommandsTest, EveryKindAnswersItsReplyOrItsError) {
  auto core = commanded_core();
  fs::create_directories(work() / "sub");
  std::ofstream(work() / "file.txt") << "x";
  // The rows share one Core and one folder and run in this order, and later rows need what earlier
  // ones did: file.txt becomes renamed.txt, is copied into "sub", then moved into "made". Moving
  // or removing a row can break those after it.
  const std::vector<Case> cases = {
      {"snapshot",
       [](auto&) {
         return json{{"type", "snapshot.request"}};
       },
       "snapshot"},
      {"project.create",
       [](auto& w) {
         return json{{"type", "project.create"}, {"name", "Sub"}, {"path", (w / "sub").string()}};
       },
       "snapshot"},
      {"project.rename unknown",
       [](auto&) {
         return json{{"type", "project.rename"}, {"projectId", "nope"}, {"name", "x"}};
       },
       "error", "Project not found."},
      {"project.rename",
       [](auto&) {
         // Only the name changes. The id stays "work", and the later rows and the check at the end
         // go on using it.
         return json{{"type", "project.rename"}, {"projectId", "work"}, {"name", "Work"}};
       },
       "snapshot"},
      {"project.remove unknown",
       [](auto&) {
         return json{{"type", "project.remove"}, {"projectId", "nope"}};
       },
       "error", "Project not found."},
      {"project.persistence",
       [](auto&) {
         return json{{"type", "project.persistence"}, {"projectId", "work"}, {"persistent", true}};
       },
       "snapshot"},
      {"project.reorder",
       [](auto&) {
         // One unknown id is enough to refuse the whole order, although "work" is a real project.
         return json{{"type", "project.reorder"}, {"projectIds", {"nope", "work"}}};
       },
       "error", "*"},
      {"project.restoreFolder unknown",
       [](auto&) {
         return json{{"type", "project.restoreFolder"}, {"projectId", "nope"}};
       },
       "error", "Project not found."},
      {"directory.list",
       [](auto& w) {
         return json{{"type", "directory.list"}, {"path", w.string()}};
       },
       "directory.listing"},
      {"directory.list missing",
       [](auto& w) {
         return json{{"type", "directory.list"}, {"path", (w / "gone").string()}};
       },
       "error", "*"},
      {"files.list",
       [](auto& w) {
         return json{{"type", "files.list"}, {"path", w.string()}};
       },
       "files.listing"},
      {"files.list missing",
       [](auto& w) {
         return json{{"type", "files.list"}, {"path", (w / "gone").string()}};
       },
       "error", "*"},
      {"files.exists",
       [](auto& w) {
         return json{{"type", "files.exists"}, {"paths", {w.string()}}};
       },
       "files.existence"},
      {"files.createFolder",
       [](auto& w) {
         // Creates the folder that the files.move row uses as its destination.
         return json{{"type", "files.createFolder"}, {"dirPath", w.string()}, {"name", "made"}};
       },
       "files.listing"},
      {"files.createFolder blank",
       [](auto& w) {
         // A name of one space is refused as empty, so blanks alone do not make a name.
         return json{{"type", "files.createFolder"}, {"dirPath", w.string()}, {"name", " "}};
       },
       "error", "Name cannot be empty."},
      {"files.rename",
       [](auto& w) {
         return json{{"type", "files.rename"},
                     {"path", (w / "file.txt").string()},
                     {"name", "renamed.txt"},
                     {"dirPath", w.string()}};
       },
       "files.listing"},
      {"files.rename with a separator",
       [](auto& w) {
         // renamed.txt exists by now, so the refusal is about the new name and not about a missing
         // source.
         return json{{"type", "files.rename"},
                     {"path", (w / "renamed.txt").string()},
                     {"name", "a/b"},
                     {"dirPath", w.string()}};
       },
       "error", "Name cannot contain a path separator."},
      {"files.copy",
       [](auto& w) {
         // A copy leaves its source where it was, which the files.move row still needs.
         return json{{"type", "files.copy"},
                     {"paths", {(w / "renamed.txt").string()}},
                     {"destinationDir", (w / "sub").string()},
                     {"dirPath", w.string()}};
       },
       "files.listing"},
      {"files.move missing source",
       [](auto& w) {
         return json{{"type", "files.move"},
                     {"paths", {(w / "gone.txt").string()}},
                     {"destinationDir", (w / "sub").string()},
                     {"dirPath", w.string()}};
       },
       "error", "*"},
      {"files.move",
       [](auto& w) {
         return json{{"type", "files.move"},
                     {"paths", {(w / "renamed.txt").string()}},
                     {"destinationDir", (w / "made").string()},
                     {"dirPath", w.string()}};
       },
       "files.listing"},
      {"files.delete missing",
       [](auto& w) {
         return json{{"type", "files.delete"},
                     {"paths", {(w / "gone.txt").string()}},
                     {"dirPath", w.string()}};
       },
       "error", "*"},
      {"terminal.openAtPath missing",
       [](auto& w) {
         // Must open no terminal: the count of sessions at the end allows for a single one, made
         // by session.create below.
         return json{{"type", "terminal.openAtPath"}, {"path", (w / "gone").string()}};
       },
       "error", "*"},
      {"session.create unknown project",
       [](auto&) {
         return json{{"type", "session.create"}, {"projectId", "nope"}, {"shellId", nullptr}};
       },
       "error", "Project not found."},
      {"session.create",
       [](auto&) {
         return json{{"type", "session.create"},
                     {"projectId", "work"},
                     {"shellId", "sh"},
                     {"cols", 100},
                     {"rows", 30}};
       },
       "snapshot"},
      {"session.close unknown",
       [](auto&) {
         // Closing a session that does not exist is answered with ok, while renaming one is an
         // error. Detaching and releasing the viewport are as lenient as closing.
         return json{{"type", "session.close"}, {"sessionId", "nope"}};
       },
       "ok"},
      {"session.rename unknown",
       [](auto&) {
         return json{{"type", "session.rename"}, {"sessionId", "nope"}, {"title", "t"}};
       },
       "error", "Terminal not found."},
      {"session.reorder unknown",
       [](auto&) {
         return json{{"type", "session.reorder"}, {"projectId", "work"}, {"sessionIds", {"nope"}}};
       },
       "error", "*"},
      {"session.attach unknown",
       [](auto&) {
         // Even an unknown session gets a buffer reply here and not an error; session.processes
         // does likewise with its list. Only session.history refuses.
         return json{{"type", "session.attach"}, {"sessionId", "nope"}, {"cols", 80}, {"rows", 24}};
       },
       "session.buffer"},
      {"session.history unknown",
       [](auto&) {
         return json{{"type", "session.history"}, {"sessionId", "nope"}};
       },
       "error", "*"},
      {"session.detach",
       [](auto&) {
         return json{{"type", "session.detach"}, {"sessionId", "nope"}};
       },
       "ok"},
      {"session.viewport.release",
       [](auto&) {
         return json{{"type", "session.viewport.release"}, {"sessionId", "nope"}};
       },
       "ok"},
      {"session.processes unknown",
       [](auto&) {
         return json{{"type", "session.processes"}, {"sessionId", "nope"}};
       },
       "session.processList"},
      {"shell.default",
       [](auto&) {
         return json{{"type", "shell.default"}, {"shellId", "sh"}};
       },
       "snapshot"},
      {"shell.default unknown",
       [](auto&) {
         return json{{"type", "shell.default"}, {"shellId", "fish-9"}};
       },
       "error", "Shell profile not found."},
      {"launcher.save",
       [](auto&) {
         return json{{"type", "launcher.save"},
                     {"launcher",
                      {{"id", nullptr}, {"name", "Top"}, {"command", "top"}, {"shellId", "sh"}}}};
       },
       "snapshot"},
      {"launcher.delete of one that is gone",
       [](auto&) {
         return json{{"type", "launcher.delete"}, {"launcherId", "nope"}};
       },
       "snapshot"},
      {"terminal.theme",
       [](auto&) {
         return json{{"type", "terminal.theme"}, {"darkSchemeId", "x"}, {"lightSchemeId", "y"}};
       },
       "snapshot"},
      {"notice.threshold",
       [](auto&) {
         return json{{"type", "notice.threshold"}, {"thresholdMs", 30000}};
       },
       "snapshot"},
      {"notice.enabled desktop",
       [](auto&) {
         return json{{"type", "notice.enabled"}, {"target", "desktop"}, {"enabled", false}};
       },
       "snapshot"},
      {"notice.enabled mobile",
       [](auto&) {
         return json{{"type", "notice.enabled"}, {"target", "mobile"}, {"enabled", false}};
       },
       "snapshot"},
      {"notice.enabled in other letter case",
       [](auto&) {
         // The target is compared with its letter case, and the sentence repeats it exactly as the
         // client sent it.
         return json{{"type", "notice.enabled"}, {"target", "Desktop"}, {"enabled", true}};
       },
       "error", "Unknown completion notice target: Desktop"},
      {"notice.terminal",
       [](auto&) {
         return json{{"type", "notice.terminal"}, {"enabled", false}};
       },
       "snapshot"},
      {"power.keepScreenOn",
       [](auto&) {
         return json{{"type", "power.keepScreenOn"}, {"enabled", false}};
       },
       "snapshot"},
      {"terminal.pathLinks",
       [](auto&) {
         return json{{"type", "terminal.pathLinks"}, {"enabled", false}};
       },
       "snapshot"},
      {"session.confirmClose desktop",
       [](auto&) {
         // This row and the next send opposite values, so the two snapshot checks after the loop
         // show that each target reached its own setting.
         return json{{"type", "session.confirmClose"}, {"target", "desktop"}, {"enabled", false}};
       },
       "snapshot"},
      {"session.confirmClose mobile",
       [](auto&) {
         return json{{"type", "session.confirmClose"}, {"target", "mobile"}, {"enabled", true}};
       },
       "snapshot"},
      {"session.confirmClose unknown target",
       [](auto&) {
         return json{{"type", "session.confirmClose"}, {"target", "MOBILE"}, {"enabled", true}};
       },
       "error", "Unknown close confirmation target: MOBILE"},
      {"bridge.set",
       [](auto&) {
         // The extra pair of braces around the bridge makes the value an array holding one object;
         // without it the object itself would be sent.
         return json{{"type", "bridge.set"},
                     {"enabled", false},
                     {"bridges", {{{"id", "b1"}, {"port", 8080}, {"server", "host"}}}},
                     {"autoDisableMinutes", 10}};
       },
       "snapshot"},
      {"notice.ack",
       [](auto&) {
         return json{{"type", "notice.ack"}, {"noticeIds", {"n1"}}};
       },
       "ok"},
      {"push.token of another provider",
       [](auto&) {
         // A provider the host does not use is still answered with ok, so the client sees no error
         // for offering it.
         return json{{"type", "push.token"}, {"provider", "other"}, {"token", "t"}};
       },
       "ok"},
      {"push.token withdrawn",
       [](auto&) {
         // A token of blanks alone takes the withdrawal path, and no provider has to be named for
         // it.
         return json{{"type", "push.token"}, {"token", "  "}};
       },
       "ok"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto replies = ask(*core, row.request(work()));
    // Exactly one reply: none and two are both wrong. The assertion ends the test here, since
    // front() needs an element and the rows that follow build on this one.
    ASSERT_EQ(replies.size(), 1u);
    const json& reply = replies.front();
    EXPECT_EQ(reply["type"], row.reply) << reply.dump().substr(0, 400);
    // When an error was expected but something else came, the mismatch is already recorded above,
    // and these checks would only read members that the other reply may not have.
    if (row.reply == "error" && reply["type"] == "error") {
      EXPECT_EQ(reply["code"], "COMMAND_FAILED");
      // The reason may be left out or be null, but it must not hold a value.
      EXPECT_FALSE(reply.contains("reason") && !reply["reason"].is_null());
      if (row.sentence != "*") {
        EXPECT_EQ(reply["message"], row.sentence);
      }
      // This is what a row with "*" still demands: some sentence, whatever its wording.
      EXPECT_FALSE(reply["message"].get<std::string>().empty());
    }
  }
  // The changes took effect where they should.
  EXPECT_TRUE(fs::exists(work() / "made" / "renamed.txt"));
  // The copy was made before the original moved on to "made", so both must exist at the end.
  EXPECT_TRUE(fs::exists(work() / "sub" / "renamed.txt"));
  EXPECT_EQ(core->projects().project("work")->name, "Work");
  auto snapshot = core->snapshot();
  EXPECT_FALSE(snapshot.confirm_close_running);
  EXPECT_TRUE(snapshot.confirm_close_running_mobile);
  EXPECT_FALSE(snapshot.forward_terminal_notices);
  // The session the client asked for, at its size.
  ASSERT_EQ(core->list_sessions().size(), 1u);
}

TEST_F(ClientCommandsTest, OpenAtPathAnswersTheSessionWithTheSnapshot) {
  auto core = commanded_core();
  fs::create_directories(work() / "here");
  auto replies = ask(*core, json{{"type", "terminal.openAtPath"},
                                 {"path", (work() / "here").string()},
                                 {"cols", 90},
                                 {"rows", 20}});
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0]["type"], "terminal.opened");
  const std::string id = replies[0]["session"]["id"];
  bool listed = false;
  // The snapshot inside the same reply must already list the new session, so the client can show
  // it without asking again.
  for (const auto& session : replies[0]["snapshot"]["sessions"]) listed |= session["id"] == id;
  EXPECT_TRUE(listed);
  // The client can view it and see what it prints.
  auto buffer =
      ask(*core, json{{"type", "session.attach"}, {"sessionId", id}, {"cols", 90}, {"rows", 20}});
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_EQ(buffer[0]["type"], "session.buffer");
  EXPECT_EQ(buffer[0]["sessionId"], id);
  auto processes = ask(*core, json{{"type", "session.processes"}, {"sessionId", id}});
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0]["sessionId"], id);
  // Only the shape is checked. Which programs are running at this moment depends on timing, and
  // the list may be empty.
  EXPECT_TRUE(processes[0]["programs"].is_array());
}

TEST_F(ClientCommandsTest, ExistenceIsTestedForTheFirst256PathsOnly) {
  auto core = commanded_core();
  // The file goes into the folder HOME names, which must be set, so that "~/note.txt" below has
  // something to find.
  std::ofstream(fs::path(std::getenv("HOME")) / "note.txt") << "x";
  // 300 paths are 44 more than the answer covers. They all start out as the existing work folder,
  // so every entry not replaced below is one that exists.
  std::vector<std::string> paths(300, work().string());
  paths[0] = "";
  paths[1] = "   ";
  paths[2] = "~";
  paths[3] = "~/note.txt";
  paths[4] = (work() / "gone").string();
  // The link itself is there but its target is never created. The expected answer is no, so the
  // test follows the link.
  fs::create_symlink(work() / "nowhere", work() / "dangling");
  paths[5] = (work() / "dangling").string();
  auto replies = ask(*core, json{{"type", "files.exists"}, {"paths", paths}});
  ASSERT_EQ(replies.size(), 1u);
  const auto exists = replies[0]["exists"].get<std::vector<bool>>();
  ASSERT_EQ(exists.size(), 256u);
  // In order: empty, blanks, "~", the note in the home folder, the missing path, the dangling
  // link, and the first untouched entry, which is the work folder.
  const std::vector<bool> head{false, false, true, true, false, false, true};
  EXPECT_EQ(std::vector<bool>(exists.begin(), exists.begin() + 7), head);
}

TEST_F(ClientCommandsTest, RequestsWithoutReplyAreNeverAnswered) {
  auto core = commanded_core();
  // None of these carries a request id, and the session they name does not exist. Even so, neither
  // a reply nor an error may come back.
  const std::vector<json> silent = {
      {{"type", "session.input"}, {"sessionId", "nope"}, {"data", "ls\r"}},
      {{"type", "session.input"}, {"sessionId", "nope"}, {"data", "x"}, {"paste", true}},
      {{"type", "session.resize"}, {"sessionId", "nope"}, {"cols", 80}, {"rows", 24}},
      {{"type", "session.viewed"}, {"sessionId", "nope"}},
      {{"type", "ping"}},
      {{"type", "debug.diagnostics"}, {"message", "hello"}},
      {{"type", "bridge.status"}, {"statuses", {{{"bridgeId", "b"}, {"state", "failed"}}}}},
  };
  for (const auto& request : silent) {
    SCOPED_TRACE(request.dump());
    auto message = messages::read_client_message(request.dump());
    ASSERT_TRUE(message) << message.error();
    // Called without run_client_command, so that the outcome itself can be seen: the call succeeds
    // and holds no reply, which is different from failing.
    auto done = client_commands::execute_client_message(*core, "c1", *message);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(*done);
  }
  // An error about these requests would have no request id to search by, so all errors the client
  // received are looked at.
  EXPECT_TRUE(inbox_.errors().empty());
}

// A device's diagnostics text is one line of the sync log, whatever it
// holds.
TEST_F(ClientCommandsTest, DiagnosticsCannotAddLinesToTheLog) {
  auto core = commanded_core();
  debug::set_sync_debug(true);
  auto message = messages::read_client_message(
      json{{"type", "debug.diagnostics"}, {"message", "slow\n2030-01-01 [boot] forged\r"}}.dump());
  ASSERT_TRUE(message) << message.error();
  auto done = client_commands::execute_client_message(*core, "c1", *message);
  // Switched off before the result is asserted on, because a failed ASSERT leaves the test body at
  // once and would skip this line.
  debug::set_sync_debug(false);
  ASSERT_TRUE(done) << done.error();
  const std::string log = keeper_log(dir_ / "tmp");
  // The line feed and the carriage return are written as the visible characters \x0a and \x0d. The
  // only real line break is the one that ends the entry.
  EXPECT_NE(log.find("client=c1 slow\\x0a2030-01-01 [boot] forged\\x0d\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n2030-01-01"), std::string::npos);
}

TEST_F(ClientCommandsTest, BridgeRequestsOfAClientWithoutDeviceAreNotAnswered) {
  auto core = commanded_core();
  Inbox stranger;
  // This client is known to the Core but belongs to no device, so there is nowhere to keep a
  // bridge setting or a report for it.
  core->remote_clients().add_client(
      "c2", remote_client(std::nullopt, clock_->unix_ms(), {}, stranger.sink()));
  for (const json& request : {json{{"type", "bridge.set"},
                                   {"requestId", "x1"},
                                   {"enabled", true},
                                   {"bridges", json::array()}},
                              json{{"type", "bridge.reload"}, {"requestId", "x2"}},
                              json{{"type", "bridge.status"}, {"statuses", json::array()}}}) {
    auto message = messages::read_client_message(request.dump());
    ASSERT_TRUE(message) << message.error();
    auto done = client_commands::execute_client_message(*core, "c2", *message);
    ASSERT_TRUE(done) << done.error();
    // All three succeed without a reply, including the two that carry a request id and would be
    // answered for a client with a device.
    EXPECT_FALSE(*done);
  }
  EXPECT_TRUE(stranger.replies_to("x2").empty());
  // The reload must not leave an entry behind either, since no device exists under which it could
  // be finished.
  EXPECT_TRUE(core->bridges().bridge_book().reloads.lock()->empty());
}

TEST_F(ClientCommandsTest, BridgeSettingIsNormalisedAndStored) {
  auto core = commanded_core();
  // Every bridge off: bridging is off whatever was sent; 7 minutes is no
  // choice and becomes 5.
  auto replies = ask(
      *core,
      json{{"type", "bridge.set"},
           {"enabled", true},
           {"bridges", {{{"id", "b1"}, {"port", 3000}, {"server", "host"}, {"enabled", false}}}},
           {"autoDisableMinutes", 7},
           {"keepAlive", true}});
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0]["type"], "snapshot");
  // The setting is read from the store itself and not from the reply, and copied out, so the
  // checks below do not touch the Core's state outside with_inner.
  auto stored = core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    return inner.store.state().devices.at(0).device.port_bridging;
  });
  EXPECT_FALSE(stored.enabled);
  EXPECT_EQ(stored.auto_disable_minutes, 5u);
  // Normalising touches only what is invalid: keepAlive stays as it was sent, even though bridging
  // ends up off.
  EXPECT_TRUE(stored.keep_alive);
  // A device that is no longer paired is told so.
  EXPECT_EQ(core->bridges().set_device_port_bridging("tablet", {}).error(),
            "That device is no longer paired.");
}

// bridges.json as the gate reads it; none when it is not there.
std::optional<json> plan_file() {
  // A missing folder and a missing file both give none. A file that is there but is not JSON makes
  // the parse throw, which fails the test.
  auto dir = gate_files::gate_dir();
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / "bridges.json");
  if (!in) return std::nullopt;
  return json::parse(in);
}

TEST_F(ClientCommandsTest, APassThatChangesNothingWritesAndBroadcastsNothing) {
  auto core = commanded_core(true);
  ASSERT_TRUE(core->bridges().set_device_port_bridging(
      "phone",
      {true, {{"b1", 3000, models::PortBridgeServer::host, std::nullopt, true}}, 5, false}));
  auto first = plan_file();
  ASSERT_TRUE(first);
  // Remembered so that a rewrite can be noticed: the passes below must leave the file with this
  // same revision.
  const auto revision = (*first)["revision"].get<std::uint64_t>();
  ASSERT_EQ((*first)["bridges"].size(), 1u);
  // Storing the setting may have logged events of its own. Emptying the log here leaves only those
  // of the two repeated passes.
  link_->clear();
  core->bridges().reconcile_port_bridges();
  core->bridges().reconcile_port_bridges();
  EXPECT_EQ((*plan_file())["revision"], revision);
  EXPECT_TRUE(link_->log("event").empty());
  // The published status shows in the snapshot.
  auto statuses = core->snapshot().port_bridge_statuses;
  // Asserted before the lookup, because operator[] on the map would insert an empty entry and
  // at(0) would then throw.
  ASSERT_EQ(statuses.count("phone"), 1u);
  EXPECT_EQ(statuses["phone"].at(0).bridge_id, "b1");
}

TEST_F(ClientCommandsTest, AnUnwritablePlanStillPublishesAndIsWrittenLater) {
  auto core = commanded_core(true);
  auto dir = gate_files::gate_dir();
  ASSERT_TRUE(dir) << dir.error();
  fs::create_directories(dir->parent_path());
  // A plain file now occupies the path of the gate's folder, so the folder cannot be created and
  // no plan written in it. Unlike permissions, this also stops a test that runs as root. The
  // parent has to exist first for the file to be made.
  std::ofstream(*dir) << "in the way";
  ASSERT_TRUE(core->bridges().set_device_port_bridging(
      "phone",
      {true, {{"b1", 3000, models::PortBridgeServer::host, std::nullopt, true}}, 5, false}));
  // The failed write must not hold back the status that clients see.
  EXPECT_EQ(core->snapshot().port_bridge_statuses.count("phone"), 1u);
  fs::remove(*dir);
  // The setting has not changed since the last pass, yet this one must write, because the earlier
  // plan never reached the disk. Skipping on an unchanged plan is right only after a successful
  // write.
  core->bridges().reconcile_port_bridges();
  auto written = plan_file();
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["bridges"].size(), 1u);
}

TEST_F(ClientCommandsTest, AReportFromAClientWithoutDeviceChangesNothing) {
  auto core = commanded_core();
  core->remote_clients().add_client("c2",
                                    remote_client(std::nullopt, clock_->unix_ms(), {}, nullptr));
  core->bridges().note_bridge_report("c2", {{"b1", models::PortBridgeState::failed, "no"}});
  EXPECT_TRUE(core->bridges().bridge_book().reports.lock()->empty());
  // The same report from a client that has a device is kept, and under the device's id "phone",
  // not the client's "c1". This shows that the empty result above comes from the missing device.
  core->bridges().note_bridge_report("c1", {{"b1", models::PortBridgeState::failed, "no"}});
  EXPECT_EQ(core->bridges().bridge_book().reports.lock()->count("phone"), 1u);
}

// A device that keeps asking for a reload while one runs gets one thread,
// and every request is answered with the snapshot that ends it.
TEST_F(ClientCommandsTest, RepeatedReloadsShareTheOneInFlight) {
  auto core = commanded_core(true);
  // The gate says the bridge failed, so the reload waits on the clock for
  // it to settle.
  auto dir = gate_files::gate_dir();
  ASSERT_TRUE(dir) << dir.error();
  fs::create_directories(*dir);
  // Written before the setting is stored, so the failed state is already there when the reload
  // looks. The id must be the joined key of device and bridge, as the status file covers the
  // bridges of all devices.
  std::ofstream(*dir / "bridges-status.json") << json{
      {"bridges",
       {{{"id", port_bridges::bridge_key("phone", "b1")},
         {"state", "failed"},
         {"error", "refused"}}}}}.dump();
  ASSERT_TRUE(core->bridges().set_device_port_bridging(
      "phone",
      {true, {{"b1", 3000, models::PortBridgeServer::host, std::nullopt, true}}, 5, false}));
  // Counted after the set-up and before the first reload, so that threads the Core already had are
  // not taken for reload threads.
  const std::size_t threads_before = thread_count();
  EXPECT_TRUE(ask(*core, json{{"type", "bridge.reload"}, {"requestId", "first"}}).empty());
  // Waits until the reload is asleep on the test's clock. Advancing earlier could be missed by a
  // sleep that starts afterwards, and the requests below would not be sure to meet a running
  // reload.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(
        ask(*core, json{{"type", "bridge.reload"}, {"requestId", "again" + std::to_string(i)}})
            .empty());
  }
  // One extra thread is allowed for the reload in flight; 200 more requests must not add another.
  EXPECT_LE(thread_count(), threads_before + 1);
  clock_->advance(std::chrono::seconds(6));
  // Waiting for the last id and then reading the earlier ones at once relies on the replies going
  // out in the order of the requests.
  ASSERT_TRUE(eventually([&] { return inbox_.replies_to("again199").size() == 1; }));
  for (const std::string id : {"first", "again0", "again199"}) {
    auto replies = inbox_.replies_to(id);
    ASSERT_EQ(replies.size(), 1u) << id;
    EXPECT_EQ(replies[0]["type"], "snapshot");
  }
  // Awaited separately from the replies, because the entry may be removed only after they are
  // sent, and a request coming before that could still join the finished reload.
  ASSERT_TRUE(eventually([&] { return core->bridges().bridge_book().reloads.lock()->empty(); }));
  // A later request starts a reload of its own.
  ask(*core, json{{"type", "bridge.reload"}, {"requestId", "later"}});
  // A new sleeper on the clock shows that this request began a reload of its own; nothing else is
  // waiting by now.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(std::chrono::seconds(6));
  EXPECT_TRUE(eventually([&] { return inbox_.replies_to("later").size() == 1; }));
}

TEST_F(ClientCommandsTest, AReloadWithoutTheGateAnswersAtOnce) {
  auto core = commanded_core();
  ask(*core, json{{"type", "bridge.reload"}, {"requestId", "now"}});
  // The test's clock is never advanced here, so a reload that waited on it would not answer. The
  // result of `ask` is ignored because the reply may still come from another thread.
  EXPECT_TRUE(eventually([&] { return inbox_.replies_to("now").size() == 1; }));
}

}  // namespace
}  // namespace core_test
