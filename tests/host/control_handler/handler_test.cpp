// The control operations over a real control socket: every row's arguments,
// answers and refusals, the leaving test of "stop" and "takeover", and
// "pair" with its event, its device and a caller that hangs up.
#include "host/control_handler/handler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/control_handler/pairing.hpp"
#include "host/control_handler/recording_host.hpp"
#include "host/rt/rt.hpp"
#include "shared/control/client.hpp"
#include "shared/control/harness.hpp"
#include "shared/control_ops/call.hpp"
#include "shared/control_ops/table.hpp"
#include "shared/debug/log.hpp"

namespace {

using namespace std::chrono_literals;
using control_handler_test::pixel;
using control_handler_test::RecordingHost;
using control_handler_test::update_status;
using nlohmann::json;
namespace codes = control::codes;

// Waits up to a few seconds for `done`: things that happen on the server's
// threads after an answer.
template <class F>
bool eventually(F done) {
  // 500 looks 10 ms apart make about five seconds. The look after the loop covers a change during
  // the last sleep.
  for (int look = 0; look < 500; ++look) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Runs a real control server whose handler works on a RecordingHost, and talks to it through a
// client. The test and the handler share the host, so a test sets its answers beforehand and reads
// the recorded calls afterwards. Member order matters: the host exists before the server that is
// given it, and the client is destroyed before the server.
class Ops : public ::testing::Test {
 protected:
  Ops() : server_(std::make_shared<control_handler::Handler>(host_)) {}

  control::client::Client& client() {
    // Connects on first use. After client_.reset() the next call therefore opens a new connection,
    // which the stop test uses to hang up and come back.
    if (!client_) client_.emplace(std::move(*control::client::connect_control(5s)));
    return *client_;
  }
  base::Result<json, control::client::ClientError> call(std::string_view op, json args) {
    return client().call(op, args, 10s);
  }

  // Declared first, so it is set up before the server starts and outlives it.
  test_support::TempRuntime runtime_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  control_harness::RunningServer server_;
  std::optional<control::client::Client> client_;
  const std::uint32_t pid_ = static_cast<std::uint32_t>(::getpid());
};

TEST(Table, EachOperationOnceWithItsRecords) {
  EXPECT_EQ(control_ops::table().size(), 16u);
  for (const auto& row : control_ops::table()) {
    // Compares addresses, so find must return the row inside the table itself. Two rows with the
    // same op would fail here, since find can return only one of them.
    EXPECT_EQ(control_ops::find(row.op), &row);
    EXPECT_FALSE(row.args.empty());
    EXPECT_FALSE(row.answer.empty());
    EXPECT_EQ(row.leaves, row.op == "stop" || row.op == "takeover") << row.op;
  }
  // Names are matched with their case.
  EXPECT_EQ(control_ops::find("Status"), nullptr);
}

TEST_F(Ops, HelloSaysWhoThisHostIs) {
  // An argument the operation does not know is ignored, not refused.
  auto answer = call("hello", json{{"ignored", 1}});
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ((*answer)["build"], 20260304050607u);
  EXPECT_EQ((*answer)["mode"], debug::run_mode() == debug::RunMode::headless ? "headless" : "ui");
  EXPECT_EQ((*answer)["pid"], pid_);
  EXPECT_EQ((*answer)["protocol"], 1);
  EXPECT_TRUE((*answer)["sessionId"].is_null());
  EXPECT_TRUE((*answer)["sid"].is_null());
  EXPECT_EQ((*answer)["version"], QUORVANE_VERSION);
  EXPECT_TRUE((*answer)["exe"].is_string());
  // The eight fields checked above are all there are, so a field added to the answer fails here
  // until it is listed.
  EXPECT_EQ(answer->size(), 8u);
}

// Every row but "hello", "stop", "takeover" and "pair": what it takes and
// what it answers, or how it refuses.
TEST_F(Ops, EachOperationAnswersOrRefuses) {
  host_->devices_answer.devices->push_back(pixel());
  host_->status_answer.pid = 12;
  // The outer optional is set and the inner one is empty, which the status answer shows as a
  // terminalKeeper of null.
  host_->status_answer.terminal_keeper.emplace(std::nullopt);
  struct Case {
    const char* op;
    json args;
    json answer;            // when it succeeds
    const char* code = "";  // when it fails
    const char* message = "";
  };
  const json pixel = codec::to_tree(host_->devices_answer.devices->front());
  // The rows run in order against one host, so order matters: background.status reports enabled
  // because background.set came just before it. In power.set a false or wrongly typed value counts
  // as not given, so two false values are refused, while a true keepScreenOn goes through beside a
  // keepDeviceAwake of "x".
  const Case cases[] = {
      {"Status", nullptr, nullptr, "unknown_op", "Status is not an op this host knows"},
      {"status", nullptr,
       json{{"exe", nullptr}, {"pid", 12}, {"sessionId", nullptr}, {"terminalKeeper", nullptr}}},
      {"devices.list", nullptr,
       json{{"devices", json::array({pixel})}, {"portBridgeStatus", json::object()}}},
      {"devices.revoke", nullptr, nullptr, "invalid_args",
       "`deviceId`: invalid type: null, expected a string"},
      {"devices.revoke", json{{"deviceId", "A1"}}, nullptr, "not_found",
       "no paired device has the id A1"},
      {"devices.revoke", json{{"deviceId", "a1"}}, json{{"deviceId", "a1"}}},
      {"settings.reset", json::object(), nullptr, "invalid_args", "scope is required"},
      {"settings.reset", json{{"scope", "All"}}, nullptr, "invalid_args",
       "All is not something to reset (settings, prefs, geometry or all)"},
      {"settings.reset", json{{"scope", "prefs"}}, json{{"scope", "prefs"}}},
      {"default_terminal.set", json{{"enabled", "yes"}}, nullptr, "invalid_args",
       "enabled is required"},
      {"default_terminal.set", json{{"enabled", true}}, nullptr, "failed",
       "The default terminal integration is only available on Windows."},
      {"background.set", nullptr, nullptr, "invalid_args", "enabled is required"},
      {"background.set", json{{"enabled", true}},
       json{{"available", true}, {"enabled", true}, {"needsApproval", false}}},
      {"background.status", nullptr,
       json{{"available", true}, {"enabled", true}, {"needsApproval", false}}},
      {"power.status", nullptr, json{{"keepDeviceAwake", false}, {"keepScreenOn", false}}},
      {"power.set", json{{"keepDeviceAwake", false}, {"keepScreenOn", false}}, nullptr,
       "invalid_args", "one of keepDeviceAwake or keepScreenOn is required"},
      {"power.set", json::array(), nullptr, "invalid_args",
       "one of keepDeviceAwake or keepScreenOn is required"},
      {"power.set", json{{"keepScreenOn", true}, {"keepDeviceAwake", "x"}},
       json{{"keepDeviceAwake", false}, {"keepScreenOn", true}}},
      {"update.check", nullptr, json{{"currentVersion", "0.4.4"}, {"state", "current"}}},
      {"update.install", nullptr, nullptr, "unavailable",
       "this is the newest build; there is nothing to install"},
      {"firewall.refresh", nullptr,
       json{{"port", 47831}, {"prompt", false}, {"reachable", true}, {"state", "unsupported"}}},
  };
  for (const Case& c : cases) {
    auto answer = call(c.op, c.args);
    // An empty code marks a row that must succeed.
    if (*c.code == '\0') {
      ASSERT_TRUE(answer.ok()) << c.op << ": " << answer.error().text();
      EXPECT_EQ(*answer, c.answer) << c.op << " " << c.args;
      continue;
    }
    ASSERT_FALSE(answer.ok()) << c.op << " " << c.args;
    // The error must be the host's own refusal and not a failure of the connection; only then is
    // there an op error to compare.
    ASSERT_EQ(answer.error().kind(), control::client::ClientError::Kind::op) << c.op;
    EXPECT_EQ(answer.error().op_error(), control::OpError::make(c.code, c.message))
        << c.op << " " << c.args;
  }
  // Requests refused for their arguments leave no trace here, nor does revoking the unknown id A1.
  // "install" is listed although its row is refused: the host was asked first and had nothing
  // newer.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"remove_device a1", "reset_settings prefs",
                                                      "set_background on", "keep_screen_on on",
                                                      "check", "install", "refresh_firewall"}));
}

TEST_F(Ops, AFailedChangeAnswersItsText) {
  // The device must exist, or devices.revoke would answer not_found before it reached the failing
  // change.
  host_->devices_answer.devices->push_back(pixel());
  host_->failure = "the disk is full";
  for (auto [op, args] : {std::pair{"devices.revoke", json{{"deviceId", "a1"}}},
                          std::pair{"settings.reset", json{{"scope", "all"}}},
                          std::pair{"background.set", json{{"enabled", false}}},
                          std::pair{"power.set", json{{"keepDeviceAwake", true}}}}) {
    auto answer = call(op, args);
    ASSERT_FALSE(answer.ok()) << op;
    EXPECT_EQ(answer.error().op_error(), control::OpError::make(codes::failed, "the disk is full"));
  }
}

TEST_F(Ops, AnUpdateThatEndsInErrorIsStillAnAnswer) {
  // The operation itself worked, so the error travels as a state inside a successful answer and
  // not as a refusal.
  host_->update = update_status(models::UpdateState::error);
  host_->update.error = "Could not check for updates.";
  for (const char* op : {"update.check", "update.install"}) {
    auto answer = call(op, nullptr);
    ASSERT_TRUE(answer.ok()) << op;
    EXPECT_EQ((*answer)["state"], "error");
  }
}

TEST_F(Ops, OnlyTheFirstStopStopsAndOnlyAfterItsAnswer) {
  auto first = call("stop", nullptr);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (json{{"pid", pid_}}));
  client_.reset();  // hangs up: the stop may run now
  EXPECT_TRUE(eventually([&] { return host_->stops == 1; }));
  for (const char* op : {"stop", "takeover"}) {
    // Opens a new connection, as the client was reset. The server still answers after the stop
    // because the recording host only counts it.
    auto later = call(op, nullptr);
    ASSERT_TRUE(later.ok()) << op;
    EXPECT_EQ(*later, (json{{"action", "leaving"}, {"pid", pid_}})) << op;
  }
  client_.reset();
  // Leaves time for a wrong second stop to show up before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host_->stops, 1);
  EXPECT_EQ(host_->hand_offs + host_->ends, 0);
}

TEST(Takeover, HandsOverUnlessAnotherSessionAsks) {
  // One host serves all rows, so its counters keep growing and each row compares differences.
  auto host = std::make_shared<RecordingHost>();
  struct Case {
    json args;
    const char* action;
  };
  // Only a whole number that fits 32 unsigned bits counts as a session. 4294967296 is 2^32, one
  // too many, and is treated like -3, "3" or no session at all: the host hands off. 0 is a real
  // session number, so it ends the host just as 3 does.
  const Case cases[] = {
      {nullptr, "handOff"},
      {json::object(), "handOff"},
      {json{{"sessionId", nullptr}}, "handOff"},
      {json{{"sessionId", "3"}}, "handOff"},
      {json{{"sessionId", -3}}, "handOff"},
      {json{{"sessionId", 4294967296LL}}, "handOff"},
      {json{{"sessionId", 3}}, "end"},
      {json{{"sessionId", 0}}, "end"},
  };
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (const Case& c : cases) {
    // A new handler for each row, because one handler accepts only a single stop or takeover in
    // its life.
    control_handler::Handler handler(host);
    auto outcome = rt::block_on(handler.handle(control::Request{1, 7, "takeover", c.args}, 99,
                                               control::EventSink::unconnected(7), 7));
    ASSERT_TRUE(outcome.result.ok()) << c.args.dump();
    EXPECT_EQ(*outcome.result, (json{{"action", c.action}, {"pid", pid}, {"sessionId", nullptr}}))
        << c.args.dump();
    const int ends = host->ends, hand_offs = host->hand_offs;
    // Checked before the call below, since calling an empty function would throw.
    ASSERT_TRUE(outcome.after_answer);
    // Here the test plays the server's part: the leaving is a separate step that runs once the
    // answer is out.
    outcome.after_answer();
    EXPECT_EQ(host->ends - ends, std::string(c.action) == "end" ? 1 : 0) << c.args.dump();
    EXPECT_EQ(host->hand_offs - hand_offs, std::string(c.action) == "end" ? 0 : 1);
  }
}

TEST(Takeover, OfRacingStopsAndTakeoversOneIsAccepted) {
  auto host = std::make_shared<RecordingHost>();
  control_handler::Handler handler(host);
  std::atomic<int> accepted{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    // The counter is captured by value because the loop changes it while the threads run. The
    // handler and the tally are captured by reference and stay valid, as every thread is joined
    // before they go.
    racers.emplace_back([&, i] {
      auto outcome =
          rt::block_on(handler.handle(control::Request{1, 7, i % 2 ? "stop" : "takeover", nullptr},
                                      std::nullopt, control::EventSink::unconnected(7), 7));
      // Only the accepted request carries a step for after the answer. It is counted and not run,
      // so the host stays untouched.
      if (outcome.after_answer) ++accepted;
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(accepted, 1);
}

// --- pair ------------------------------------------------------------------

models::PairingPayload payload(std::string token, std::string expires_at) {
  // The token and the expiry are what the tests vary: the token ties an announced device to its
  // window, and the expiry sets how long the handler waits. The rest is fixed filler, of which the
  // host name is checked in the event.
  models::PairingPayload p;
  p.host_id = "h-1";
  p.host_name = "studio";
  p.endpoint = "ws://192.168.1.2:47831";
  p.pairing_token = std::move(token);
  p.expires_at = std::move(expires_at);
  p.host_key = "key";
  return p;
}

TEST_F(Ops, APairingWindowThatCannotOpenSendsNoEvent) {
  // The window fails to open, so there is no link to send: the caller gets the reason as
  // unavailable and no event before it.
  host_->pairing = base::fail("no gate: it is not running");
  int events = 0;
  auto answer = client().call_streaming("pair", nullptr, 10s,
                                        [&](std::string_view, const json&) { ++events; });
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().op_error(),
            control::OpError::make(codes::unavailable, "no gate: it is not running"));
  EXPECT_EQ(events, 0);
}

TEST_F(Ops, PairSendsTheLinkThenWaitsForItsOwnDevice) {
  host_->pairing = payload("tok-1", "2200-01-01T00:00:00Z");
  // Must arrive in the event as firewallReachable, so it is set to the value that differs from the
  // reachable firewall of the operations table.
  host_->firewall.reachable = false;
  std::vector<std::pair<std::string, json>> events;
  // A second thread is needed because call_streaming blocks this one until the device has paired.
  std::thread device([&] {
    // Once the link is out: another window's device first, then ours.
    eventually([&] { return host_->calls().size() == 1; });
    // The recorded call shows that start_pairing has run; the pause lets the handler go on to its
    // wait.
    std::this_thread::sleep_for(50ms);
    // A device with another window's token must not end this wait. If it did, the answer below
    // would be "Other" and not "Pixel".
    control_handler::pairing::pairing_events().announce("tok-other", {"x", "Other", "ios"});
    control_handler::pairing::pairing_events().announce("tok-1", {"d1", "Pixel", "android"});
  });
  auto answer = client().call_streaming(
      "pair", nullptr, 10s,
      [&](std::string_view name, const json& data) { events.emplace_back(name, data); });
  // Joined before the first ASSERT, since returning with a joinable thread would end the whole
  // process.
  device.join();
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(*answer, (json{{"id", "d1"}, {"name", "Pixel"}, {"platform", "android"}}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "pairing");
  EXPECT_EQ(events[0].second["expiresAt"], "2200-01-01T00:00:00Z");
  EXPECT_EQ(events[0].second["firewallReachable"], false);
  EXPECT_EQ(events[0].second["hostName"], "studio");
  EXPECT_TRUE(events[0].second["link"].get<std::string>().starts_with("quorvane://pair/"));
  // No end_pairing after a success: the token is taken back only when nobody paired.
  EXPECT_EQ(host_->calls(), std::vector<std::string>{"start_pairing"});
}

TEST_F(Ops, AWindowThatExpiresIsTakenBack) {
  // Already past: the wait is the 2 s of grace.
  host_->pairing = payload("tok-2", "2001-01-01T00:00:00Z");
  auto answer = call("pair", nullptr);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().op_error(),
            control::OpError::make(codes::expired, "no device paired before the pairing expired"));
  // The token is handed back by name, so only this window is ended.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"start_pairing", "end_pairing tok-2"}));
}

TEST_F(Ops, ACallerThatHangsUpEndsThePairingAtOnce) {
  host_->pairing = payload("tok-3", "2200-01-01T00:00:00Z");
  // A raw connection lets the test hang up in the middle of a request, which a blocking client
  // call could not do.
  control_harness::RawClient raw;
  ASSERT_TRUE(raw.send(control::encode_request(1, "pair", nullptr)));
  // Reading the event first makes sure the window is open before the caller goes away.
  EXPECT_NE(raw.line().find("\"pairing\""), std::string::npos);
  raw.close();  // Ctrl+C on `quorvane pair`
  // The window's token is taken back long before its five minutes are up.
  EXPECT_TRUE(eventually([&] { return host_->calls().size() == 2; }));
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"start_pairing", "end_pairing tok-3"}));
  // The server serves on.
  EXPECT_TRUE(call("hello", nullptr).ok());
}

TEST(PairingWait, OutlastsTheWindowByTwoSeconds) {
  using namespace std::chrono;
  // A fixed noon, so the table does not depend on the clock.
  const auto now = sys_days(year(2026) / 1 / 1) + hours(12);
  // The wait is the time left plus 2 s, with the time left held between 0 and 300 s. Ten seconds
  // left give 12 s, an expiry an hour ago gives 2 s, and an hour ahead gives 302 s. Text that is
  // no time gets the full 302 s.
  const std::pair<const char*, seconds> cases[] = {
      {"2026-01-01T12:00:10Z", 12s},  {"2026-01-01T11:00:00Z", 2s},        {"not a time", 302s},
      {"2026-01-01T13:00:00Z", 302s}, {"2026-01-01T12:05:00+00:00", 302s},
  };
  for (const auto& [expiry, wait] : cases) {
    EXPECT_EQ(control_handler::pairing::wait_for(expiry, now), wait) << expiry;
  }
}

TEST(PairingBroadcast, AListenerKeepsTheNewestSixteen) {
  control_handler::pairing::Broadcast broadcast;
  // Subscribed before the announcements, so all of them reach this listener.
  auto listener = broadcast.subscribe();
  broadcast.announce("first", {"d0", "lost", "ios"});
  // With "first" this makes 17 announcements, one more than a listener keeps, so the oldest drops
  // out.
  for (int i = 1; i <= 16; ++i) broadcast.announce("t" + std::to_string(i), {"d", "n", "p"});
  models::DeviceIdentity device;
  using End = control_handler::pairing::Listener::End;
  // Used as a deadline that has already passed: the listener looks through what it holds and does
  // not wait.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(listener->paired_with("first", now, device), End::timed_out);
  broadcast.announce("t17", {"d17", "n", "p"});
  // Paired despite the passed deadline, so announcements already held are looked at before the
  // time is.
  EXPECT_EQ(listener->paired_with("t17", now, device), End::paired);
  EXPECT_EQ(device.id, "d17");
  broadcast.close();
  // The deadline is still ahead here, so closed must come from the closing and not from the clock.
  EXPECT_EQ(listener->paired_with("t18", now + 10s, device), End::closed);
  // Subscribing after the close still gives a listener, and it reports closed as well.
  EXPECT_EQ(broadcast.subscribe()->paired_with("t", now + 10s, device), End::closed);
}

}  // namespace
