// The dispatcher against a real control socket served in this process: what
// each command sends, what it prints (as text and with --json), the exit
// codes of failures, and the word on the keeper when no host runs.
#include "cli/dispatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "cli/describe.hpp"
#include "cli/host_fixture.hpp"
#include "shared/codec/codec.hpp"
#include "shared/models/device.hpp"

namespace cli_test {
namespace {

using control::OpError;
namespace codes = control::codes;

// Runs command lines through dispatch() in this process and compares the exit code and both output
// streams with literal text. WithHost answers by operation name from a ScriptedOps that also
// records requests, so a test sets its answers, runs a command, then reads what was sent. NoHost
// has only a runtime and a FakeKeeper, whose held value and peeks count show what the keeper
// reported and whether it was asked. RestartingHost serves the socket itself, because a restart is
// seen as a connection closed unanswered followed by others that answer differently. In the
// fixtures the runtime is declared first, so it outlives the server.
struct WithHost : ::testing::Test {
  test_support::TempRuntime runtime;
  std::shared_ptr<ScriptedOps> ops = std::make_shared<ScriptedOps>();
  control_harness::RunningServer server{ops};
  FakeKeeper keeper;

  Ran run(std::vector<std::string> words) { return dispatch(std::move(words), keeper); }
};

TEST_F(WithHost, StatusAsPageAndAsJson) {
  ops->answer("status", json{{"version", "0.4.4"}, {"pid", 9}, {"mode", "headless"}});
  Ran text = run({"status"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.err, "");
  // The answer carries nothing about the computer, so the page shows dashes there; only the start
  // of the page is compared.
  EXPECT_TRUE(
      text.out.starts_with("The Quorvane 0.4.4 host is running (headless, pid 9)\n\n"
                           "Computer  - (-)\n"))
      << text.out;
  Ran json_run = run({"status", "--json"});
  EXPECT_EQ(json_run.code, 0);
  // The JSON library keeps object keys sorted, so mode comes first although the answer was written
  // with version first.
  EXPECT_EQ(json_run.out, "{\"mode\":\"headless\",\"pid\":9,\"version\":\"0.4.4\"}\n");
  ASSERT_EQ(ops->requests().size(), 2u);
  // An operation without arguments still sends an empty object, not null.
  EXPECT_EQ(ops->requests()[0], (std::pair<std::string, json>{"status", json::object()}));
}

TEST_F(WithHost, DevicesListAndStop) {
  ops->answer("devices.list", json{{"devices", json::array()}});
  ops->answer("stop", json{{"pid", 4321}});
  EXPECT_EQ(run({"devices", "list"}).out,
            "No devices are paired. Pair one with `quorvane pair`.\n");
  Ran stopped = run({"stop"});
  EXPECT_EQ(stopped.code, 0);
  // The pid comes from the host's answer to stop, here 4321.
  EXPECT_EQ(stopped.out,
            "The host (pid 4321) is stopping, and with it the terminal keeper and every "
            "terminal.\n");
}

TEST_F(WithHost, UpdateCheckThatEndsInErrorPrintsThenFails) {
  // The operation itself succeeds and only its state says "error", so the answer still goes to
  // standard output and the failure adds a line on standard error and exit code 1.
  ops->answer("update.check",
              json{{"state", "error"}, {"currentVersion", "0.4.4"}, {"error", "offline"}});
  Ran text = run({"update", "check"});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out, "Quorvane 0.4.4: error: offline\n");
  EXPECT_EQ(text.err, "quorvane: the update check failed\n");
  Ran json_run = run({"--json", "update", "check"});
  EXPECT_EQ(json_run.code, 1);
  EXPECT_EQ(json_run.out,
            "{\"currentVersion\":\"0.4.4\",\"error\":\"offline\",\"state\":\"error\"}\n");
  // A new answer for the same operation replaces the old one; with state "current" the same
  // command ends with 0.
  ops->answer("update.check", json{{"state", "current"}, {"currentVersion", "0.4.4"}});
  EXPECT_EQ(run({"update", "check"}).code, 0);
}

TEST_F(WithHost, PowerSwitchesSendTheirKey) {
  // The answer stays the same whatever is sent. That is why `keep-awake off` below prints "on":
  // the text shows what the host reports, not what was asked for.
  ops->answer("power.set", json{{"keepDeviceAwake", true}, {"keepScreenOn", true}});
  ops->answer("power.status", json{{"keepDeviceAwake", false}});
  Ran on = run({"--json", "keep-screen-on", "on"});
  EXPECT_EQ(on.code, 0);
  EXPECT_EQ(on.out, "{\"keepDeviceAwake\":true,\"keepScreenOn\":true}\n");
  Ran off = run({"keep-awake", "off"});
  EXPECT_EQ(off.out, "Keep this device awake  on\nKeep the screen on      on\n");
  Ran status = run({"keep-awake", "status"});
  // The status answer leaves out keepScreenOn, and a missing value prints as "-" rather than as
  // "off".
  EXPECT_EQ(status.out, "Keep this device awake  off\nKeep the screen on      -\n");
  const auto requests = ops->requests();
  ASSERT_EQ(requests.size(), 3u);
  // Each switch sends only its own key, so switching one leaves it to the host what becomes of the
  // other.
  EXPECT_EQ(requests[0].second, (json{{"keepScreenOn", true}}));
  EXPECT_EQ(requests[1].second, (json{{"keepDeviceAwake", false}}));
  EXPECT_EQ(requests[2], (std::pair<std::string, json>{"power.status", json::object()}));
}

TEST_F(WithHost, OperationErrorsEndWithTheirCodes) {
  // The exit code follows the operation's error code: invalid arguments give 2, expired gives 4,
  // failed and unavailable give 1.
  const struct {
    std::string_view code;
    int exit;
  } cases[] = {
      {codes::invalid_args, 2}, {codes::expired, 4}, {codes::failed, 1}, {codes::unavailable, 1}};
  for (const auto& c : cases) {
    ops->answer("status", OpError::make(c.code, "it went wrong"));
    Ran ran = run({"status"});
    EXPECT_EQ(ran.code, c.exit) << c.code;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "quorvane: it went wrong\n");
  }
  // A host answered each time, if only with an error, so the keeper was not consulted.
  EXPECT_EQ(keeper.peeks, 0);
}

// A device as a host lists it.
json listed_device(std::string id, std::string name) {
  // Building the tree through the model and its codec keeps it in the form the model is encoded
  // in, instead of a second form written by hand here.
  models::AuthorizedDevice device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.platform = "android";
  return codec::to_tree(device);
}

TEST_F(WithHost, RevokeResolvesThenUnpairs) {
  ops->answer("devices.list", json{{"devices", json::array({
                                                   listed_device("a1b2", "Pixel"),
                                                   listed_device("c3d4", "pixel 7"),
                                               })}});
  ops->answer("devices.revoke", json{{"revoked", true}});
  // "pixel" equals the first name apart from case and is only the beginning of "pixel 7". The
  // whole name wins, so this is not ambiguous and a1b2 is sent.
  Ran revoked = run({"devices", "revoke", "pixel"});
  EXPECT_EQ(revoked.code, 0);
  EXPECT_EQ(revoked.out, "Unpaired Pixel (a1b2).\n");
  EXPECT_EQ(ops->requests().back().second, (json{{"deviceId", "a1b2"}}));
  // The beginning of an id is enough: "c3" finds c3d4. With --json the host's answer is printed as
  // it came.
  EXPECT_EQ(run({"--json", "devices", "revoke", "c3"}).out, "{\"revoked\":true}\n");

  // "P" begins both names and equals neither, so nothing is chosen: the candidates are listed and
  // the code is 2, while a name that matches nothing gives 1.
  Ran ambiguous = run({"devices", "revoke", "P"});
  EXPECT_EQ(ambiguous.code, 2);
  EXPECT_EQ(ambiguous.err,
            "quorvane: \"P\" matches more than one device: Pixel (a1b2), pixel 7 (c3d4)\n");
  Ran none = run({"devices", "revoke", "zz"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "quorvane: no paired device matches \"zz\"\n");
}

TEST_F(WithHost, InstallAnsweredWithoutARestart) {
  // The install asks for hello first, to know which version and pid it is leaving.
  ops->answer("hello", json{{"version", "0.4.4"}, {"pid", 1}});
  // Here update.install is answered on the open connection, so no restart is awaited and the error
  // state ends the command at once.
  ops->answer("update.install",
              json{{"state", "error"}, {"currentVersion", "0.4.4"}, {"error", "disk full"}});
  Ran ran = run({"update", "install"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "Quorvane 0.4.4: error: disk full\n");
  EXPECT_EQ(ran.err, "quorvane: the update was not installed\n");
}

// Nothing listens on this runtime unless a test binds the socket itself, as those with a
// RestartingHost do.
struct NoHost : ::testing::Test {
  test_support::TempRuntime runtime;
  FakeKeeper keeper;
};

TEST_F(NoHost, TheKeeperReportFollowsExceptForPower) {
  const char* not_running = "quorvane: The Quorvane host is not running.\n";
  // In {77, 3, 50, 5} the host's pid is 77, the terminal count 3 and the keeper's pid 50; the 5
  // does not appear in the line. Without a host pid the count decides: 2 terminals mean the keeper
  // starts a host again, 0 that it exits. No report at all adds no line.
  const struct {
    std::optional<cli::KeeperHeld> held;
    std::string line;
  } cases[] = {
      {std::nullopt, ""},
      {cli::KeeperHeld{77, 3, 50, 5},
       "quorvane: the terminal keeper (pid 50) holds 3 terminal(s) for a host (pid 77) that does "
       "not answer on the control pipe yet\n"},
      {cli::KeeperHeld{std::nullopt, 2, 50, 5},
       "quorvane: the terminal keeper (pid 50) still holds 2 terminal(s) and starts the host "
       "again by itself, as after a crash\n"},
      {cli::KeeperHeld{std::nullopt, 0, 50, 5},
       "quorvane: the terminal keeper (pid 50) holds no running terminal and exits by itself; "
       "open the app, or run `quorvane --host`, to start a host\n"},
  };
  for (const auto& c : cases) {
    keeper.held = c.held;
    for (const auto& words : std::vector<std::vector<std::string>>{{"status"},
                                                                   {"devices", "list"},
                                                                   {"devices", "revoke", "x"},
                                                                   {"update", "check"},
                                                                   {"update", "install"},
                                                                   {"stop"}}) {
      Ran ran = dispatch(words, keeper);
      EXPECT_EQ(ran.code, 3) << joined(words);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err, not_running + c.line) << joined(words);
    }
  }
  // The count has run on through the loop above, so the power command is compared with this value
  // and not with zero.
  const int asked = keeper.peeks;
  Ran power = dispatch({"keep-screen-on", "on"}, keeper);
  EXPECT_EQ(power.code, 3);
  EXPECT_EQ(power.err, not_running);
  EXPECT_EQ(keeper.peeks, asked);
}

TEST_F(NoHost, CommandsThatNeedNoHost) {
  Ran version = dispatch({"--version"}, keeper);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "quorvane " QUORVANE_VERSION "\n");
  Ran setup = dispatch({"--json", "setup"}, keeper);
  EXPECT_EQ(setup.code, 2);
  EXPECT_EQ(setup.err, "quorvane: setup prints as it goes; --json is not for it\n");
  // A line that does not parse gets a second line pointing at the help; the refused setup above
  // did parse and gets one.
  Ran parse = dispatch({"status", "--host"}, keeper);
  EXPECT_EQ(parse.code, 2);
  EXPECT_EQ(parse.err,
            "quorvane: unknown option --host\nquorvane: run `quorvane --help` for usage\n");
  // The terminal commands say so without asking the keeper; `enter`, which
  // a login file runs, says nothing at all.
  Ran ls = dispatch({"ls"}, keeper);
  EXPECT_EQ(ls.code, 3);
  EXPECT_EQ(ls.err, "quorvane: The Quorvane host is not running.\n");
  Ran kill = dispatch({"kill", "1"}, keeper);
  EXPECT_EQ(kill.code, 3);
  Ran enter = dispatch({"enter"}, keeper);
  EXPECT_EQ(enter.code, 1);  // standard input is no terminal here
  EXPECT_EQ(enter.err, "");
  EXPECT_EQ(keeper.peeks, 0);
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// A host that restarts: a control socket served line by line, where the
// script answers each request of the n-th connection or, with none, closes
// that connection unanswered (as a host does that restarts into an update).
class RestartingHost {
 public:
  using Script = std::function<std::optional<json>(int connection, const control::Request&)>;

  // The socket is bound before the thread starts, so a client can connect as soon as the
  // constructor returns. The script runs on that thread, not on the test's.
  explicit RestartingHost(Script script) : script_(std::move(script)) {
    auto bound = control::unix::bind(control::endpoint);
    bound_.emplace(std::move(std::get<ipc::unix::Bound>(bound)));
    thread_ = std::thread([this] { serve(); });
  }
  // stop() has to come before join(): serve() returns only when accept yields no connection, and
  // joining first would wait for ever.
  ~RestartingHost() {
    bound_->stop();
    thread_.join();
  }

 private:
  // Serves one connection at a time, counted from 0, so the script can tell by the number which
  // host it is playing. The next client is accepted only after the current connection ends.
  void serve() {
    for (int connection = 0;; ++connection) {
      auto accepted = control::unix::accept(*bound_);
      if (!accepted || !*accepted) return;
      const int stream = (*accepted)->stream.get();
      // Keeps bytes between reads, since a request may arrive in pieces or several in one read.
      // From "abc\nde", "abc" is parsed and "de" waits for the rest of its line.
      std::string pending;
      char buffer[4096];
      for (bool open = true; open;) {
        ssize_t n = ::read(stream, buffer, sizeof buffer);
        // Zero means the client closed and a negative result that the read failed; both move on to
        // the next connection.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); open && end != std::string::npos;
             end = pending.find('\n')) {
          auto request = control::parse_request(pending.substr(0, end)).value();
          pending.erase(0, end + 1);
          auto answer = script_(connection, request);
          if (!answer) {
            // The break leaves only the line loop; clearing this flag ends the read loop too, and
            // the stream is then dropped with the accepted connection.
            open = false;
            break;
          }
          const std::string line =
              control::encode_response(control::Response::success(request.id, *answer));
          // The write happens inside the expectation; a short write fails the test and is not
          // tried again.
          EXPECT_EQ(::write(stream, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
      }
    }
  }

  Script script_;
  std::optional<ipc::unix::Bound> bound_;
  std::thread thread_;
};

TEST_F(NoHost, InstallWaitsForTheRestartedHost) {
  for (bool json_output : {false, true}) {
    // Connection 0 greets and drops the install, connection 1 shows the same pid and so no restart
    // yet, and from connection 2 on pid 200 with version 0.5.0 ends the wait.
    RestartingHost host([](int connection, const control::Request& request) -> std::optional<json> {
      // The old host is this process, as its connection shows.
      const json old_hello = {{"version", "0.4.4"}, {"pid", ::getpid()}};
      if (connection == 0 && request.op == "hello") return old_hello;
      if (connection == 0) return std::nullopt;  // update.install: restarts
      // The old host is still seen once before the new one answers.
      if (connection == 1 && request.op == "hello") return old_hello;
      if (connection == 1) return json{{"update", {{"state", "installing"}}}};
      return json{{"version", "0.5.0"}, {"build", 7}, {"pid", 200}};
    });
    std::vector<std::string> words = {"update", "install"};
    if (json_output) words.push_back("--json");
    Ran ran = dispatch(words, keeper);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    // With --json the waiting message is left out, so standard output stays a single document; the
    // build number is joined to the version in both forms.
    EXPECT_EQ(ran.out,
              json_output
                  ? "{\"pid\":200,\"state\":\"restarted\",\"version\":\"0.5.0 (build 7)\"}\n"
                  : "Installed; waiting for the host to restart into it (the terminal "
                    "keeper keeps the terminals meanwhile)...\n"
                    "The host restarted into 0.5.0 (build 7) (pid 200).\n");
  }
}

TEST_F(NoHost, InstallThatCameBackInTheSameBuildFails) {
  RestartingHost host([](int connection, const control::Request& request) -> std::optional<json> {
    if (connection == 0 && request.op == "update.install") return std::nullopt;
    // The pid grows with the connection: 100 before the install, 101 after it. The new pid shows a
    // restart, but the version is still 0.4.4, so the command fails with 1.
    return json{{"version", "0.4.4"}, {"pid", 100 + connection}};
  });
  Ran ran = dispatch({"update", "install"}, keeper);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err,
            "quorvane: the host restarted (pid 101) but still runs 0.4.4: the update was not "
            "applied\n");
}

}  // namespace
}  // namespace cli_test
