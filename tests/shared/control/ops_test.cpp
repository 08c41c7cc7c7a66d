// The operations table: "hello", "stop" and "takeover" with their answers,
// the leaving test and the exits they leave behind, directly and over a
// real control socket.
#include "shared/control/ops.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "shared/control/client.hpp"
#include "shared/control/harness.hpp"
#include "shared/debug/log.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Counts each way of leaving instead of ending the test process. The counters are atomic because
// the socket test polls stops while the server may be raising it, and every test reads them to
// tell which exit was run and how often.
class RecordingHost : public control::ops::HostOps {
 public:
  std::atomic<int> stops{0}, ends{0}, hand_offs{0};
  control::ops::Identity identity() override {
    return control::ops::identity_of_this_process(20260304050607);
  }
  void stop() override { ++stops; }
  void end_for_takeover() override { ++ends; }
  void hand_off_for_takeover() override { ++hand_offs; }
};

control::Request request(std::string op, json args = nullptr) {
  return control::Request{1, 7, std::move(op), std::move(args)};
}

// gtest builds a new fixture for each test, so a stop accepted in one test does not leave the next
// with a handler that is already leaving. host_ has to stay above handler_, because members are
// initialised in declaration order and handler_ takes host_.
class Ops : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  control::ops::Handler handler_{host_};
  const std::uint32_t pid_ = static_cast<std::uint32_t>(::getpid());
};

TEST_F(Ops, TheTableHoldsEachOperationOnce) {
  for (const auto& row : control::ops::table()) {
    // Comparing addresses, not names, is what finds duplicates: if two rows shared a name, find
    // could return only one of them and the other row would fail here.
    EXPECT_EQ(control::ops::find(row.op), &row);
    EXPECT_NE(row.run, nullptr);
  }
  EXPECT_NE(control::ops::find("hello"), nullptr);
  EXPECT_EQ(control::ops::find("Hello"), nullptr);
}

TEST_F(Ops, HelloSaysWhoThisHostIs) {
  auto outcome = handler_.run(request("hello", json{{"ignored", 1}}), std::nullopt);
  ASSERT_TRUE(outcome.result.ok());
  EXPECT_FALSE(outcome.after_answer);
  const json& answer = (*outcome.result);
  EXPECT_EQ(answer["build"], 20260304050607u);
  EXPECT_EQ(answer["mode"], debug::run_mode() == debug::RunMode::headless ? "headless" : "ui");
  EXPECT_EQ(answer["pid"], pid_);
  EXPECT_EQ(answer["protocol"], 1);
  EXPECT_TRUE(answer["sessionId"].is_null());
  EXPECT_TRUE(answer["sid"].is_null());
  EXPECT_EQ(answer["version"], QUORVANE_VERSION);
  EXPECT_TRUE(answer["exe"].is_string());
  // Keys in ascending byte order, as the wire shows them.
  EXPECT_EQ(answer.dump().substr(0, 9), "{\"build\":");
  // Eight is exactly the set of keys checked above, so a key added to the answer fails here until
  // the test names it.
  EXPECT_EQ(answer.size(), 8u);
}

TEST_F(Ops, AnUnknownNameIsRefused) {
  auto outcome = handler_.run(request("Stop"), std::nullopt);
  ASSERT_TRUE(!outcome.result.ok());
  EXPECT_EQ(
      outcome.result.error(),
      control::OpError::make(control::codes::unknown_op, "Stop is not an op this host knows"));
}

TEST_F(Ops, OnlyTheFirstStopStops) {
  auto first = handler_.run(request("stop"), std::nullopt);
  ASSERT_TRUE(first.result.ok());
  EXPECT_EQ((*first.result), (json{{"pid", pid_}}));
  EXPECT_EQ(host_->stops, 0);  // not before the answer is out
  // The handler only hands back the action as a callable; whoever sends the answer must call it
  // afterwards. Until then the host has not been told to stop.
  ASSERT_TRUE(first.after_answer);
  first.after_answer();
  EXPECT_EQ(host_->stops, 1);

  // This has to be the same handler, since it remembers that it is leaving. Both ops then succeed
  // with "leaving" and carry no action, so the host cannot be stopped twice.
  for (const char* op : {"stop", "takeover"}) {
    auto later = handler_.run(request(op), std::nullopt);
    EXPECT_EQ((*later.result), (json{{"action", "leaving"}, {"pid", pid_}})) << op;
    EXPECT_FALSE(later.after_answer) << op;
  }
}

TEST_F(Ops, TakeoverHandsOverUnlessAnotherSessionAsks) {
  struct Case {
    json args;
    const char* action;
  };
  // Only a sessionId that is an unsigned 32-bit number counts as a session. "3" is a string, -3 is
  // negative and 4294967296 is 2^32, one past the largest, so all three are treated like null. 3
  // and 0 are valid and differ from this host's null session, so they end it.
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
  for (const Case& c : cases) {
    // Each case needs a new handler, since the first accepted takeover would make the later ones
    // answer "leaving". The host is shared, so its counts are compared as differences.
    control::ops::Handler handler(host_);
    auto outcome = handler.run(request("takeover", c.args), 99);
    ASSERT_TRUE(outcome.result.ok()) << c.args.dump();
    EXPECT_EQ((*outcome.result),
              (json{{"action", c.action}, {"pid", pid_}, {"sessionId", nullptr}}))
        << c.args.dump();
    const int ends = host_->ends, hand_offs = host_->hand_offs;
    outcome.after_answer();
    EXPECT_EQ(host_->ends - ends, std::string(c.action) == "end" ? 1 : 0) << c.args.dump();
    EXPECT_EQ(host_->hand_offs - hand_offs, std::string(c.action) == "end" ? 0 : 1);
  }
}

TEST_F(Ops, OfTwoRacingStopsOneIsAccepted) {
  std::atomic<int> accepted{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. Four
    // threads ask for stop and four for takeover, and only the winner gets an after_answer.
    racers.emplace_back([&, i] {
      if (handler_.run(request(i % 2 ? "stop" : "takeover"), std::nullopt).after_answer) ++accepted;
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(accepted, 1);
}

TEST_F(Ops, OverTheControlSocketTheStopRunsAfterItsAnswer) {
  test_support::TempRuntime runtime;
  auto handler = std::make_shared<control::ops::Handler>(host_);
  control_harness::RunningServer server(handler);
  auto connected = control::client::connect_control(5s);
  ASSERT_TRUE(connected.ok());
  auto& client = (*connected);
  auto hello = client.call("hello", json::object(), 5s);
  ASSERT_TRUE(hello.ok());
  EXPECT_EQ((*hello)["pid"], pid_);
  auto stopped = client.call("stop", json::object(), 5s);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ((*stopped), (json{{"pid", pid_}}));
  // Assigning the error destroys the client held in connected, so the reference client must not be
  // used from here on.
  connected = control::client::ClientError::no_host();  // hangs up
  // Looks up to 500 times, 10 ms apart, so about five seconds at most.
  for (int look = 0; look < 500 && host_->stops == 0; ++look) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host_->stops, 1);
}

}  // namespace
