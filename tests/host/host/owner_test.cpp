// Asking the owner of the control socket: the answers read as the claim
// needs them, and real exchanges with a control thread serving the
// operations table.
#include "host/host/owner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/control_handler/handler.hpp"
#include "host/control_handler/recording_host.hpp"
#include "host/host/control_thread.hpp"
#include "shared/control_ops/call.hpp"
#include "shared/ipc/test_support.hpp"

namespace owner_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(OwnerAnswer, ReadsPidSessionAndMode) {
  struct Case {
    json answer;
    host::Owner expected;
  };
  // The expected values are pid, same_session and legacy_ui. A pid that is negative, 4294967296 or
  // a string gives way to the fallback 7 passed below, while 0 fits and is kept. Only the session
  // id 3 marks another session; null, -3, 4294967296 and "3" read as this one. The mode must be
  // exactly "ui", so "UI" does not count.
  const Case cases[] = {
      {json{{"pid", 42}, {"sessionId", nullptr}, {"mode", "headless"}}, {42, true, false}},
      {json{{"pid", 42}, {"mode", "ui"}}, {42, true, true}},
      {json{{"pid", 42}, {"sessionId", 3}}, {42, false, false}},
      {json{{"pid", 42}, {"sessionId", -3}}, {42, true, false}},
      {json{{"pid", 42}, {"sessionId", 4294967296LL}}, {42, true, false}},
      {json{{"pid", 42}, {"sessionId", "3"}}, {42, true, false}},
      {json{{"pid", -1}}, {7, true, false}},
      {json{{"pid", 4294967296LL}}, {7, true, false}},
      {json{{"pid", "42"}, {"mode", "UI"}}, {7, true, false}},
      {json{{"pid", 0}}, {0, true, false}},
      {json("hello"), {7, true, false}},
  };
  for (const Case& c : cases) {
    // As the claim reads it: through the hello's record; an answer that is
    // no object at all is refused there and never reaches this.
    auto hello = control_ops::read_as<control_ops::Identity>(c.answer);
    // A refused answer is replaced by an empty identity, so the plain string "hello" yields the
    // fallback pid, the same session and no legacy UI.
    const auto identity = hello ? *hello : control_ops::Identity{};
    EXPECT_EQ(host::owner_from_hello(identity, 7), c.expected) << c.answer.dump();
  }
}

using control_handler_test::RecordingHost;

// Members are destroyed in reverse order, so the control thread goes before the host it serves and
// before the runtime directory with its socket.
class Owner : public ::testing::Test {
 protected:
  // Tests that need a live owner call this first. It binds the endpoint and moves the claim into
  // the control thread, which then holds the socket. A failed ASSERT leaves only this helper, not
  // the calling test.
  void serve() {
    auto claim = control::Claim::bind(endpoint);
    ASSERT_TRUE(std::holds_alternative<control::Claim>(claim));
    control_ = host::spawn_control_thread(std::get<control::Claim>(std::move(claim)),
                                          std::make_shared<control_handler::Handler>(host_));
  }
  static constexpr std::string_view endpoint = "owner-test-ctl";
  test_support::TempRuntime runtime_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  host::ControlThread control_;
};

// Without `serve` nothing listens on the endpoint: the question yields no owner, while the
// takeover names the reason.
TEST_F(Owner, NobodyToAsk) {
  EXPECT_FALSE(host::ask_host_owner(endpoint).has_value());
  auto asked = host::request_takeover(endpoint);
  ASSERT_TRUE(!asked.ok());
  EXPECT_EQ(asked.error().kind(), control::client::ClientError::Kind::no_host);
}

TEST_F(Owner, AskedWhoItIs) {
  serve();
  auto owner = host::ask_host_owner(endpoint);
  ASSERT_TRUE(owner.has_value());
  // The control thread runs inside the test process, so the owner's pid is this one.
  EXPECT_EQ(owner->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(owner->same_session);
}

TEST_F(Owner, AskedToHandOverItsSessions) {
  serve();
  auto asked = host::request_takeover(endpoint);
  ASSERT_TRUE(asked.ok());
  EXPECT_EQ((*asked), static_cast<std::uint32_t>(::getpid()));
  // The hand-over runs once the client has hung up; bound in seconds.
  for (int look = 0; look < 500 && host_->hand_offs == 0; ++look) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(host_->hand_offs, 1);
  EXPECT_EQ(host_->ends, 0);
  // A second request finds the host leaving.
  auto again = host::request_takeover(endpoint);
  // The repeated request is still answered with success; the short pause below gives a wrong
  // second hand-over time to show up in the count.
  EXPECT_TRUE(again.ok());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(host_->hand_offs, 1);
}

TEST_F(Owner, TerminalsWaitWhileTheKeepersEndpointIsServed) {
  EXPECT_FALSE(host::terminals_waiting());
  // The claim has to stay in a variable, as the endpoint counts as served only while something
  // holds it.
  auto keeper = control::Claim::bind(R"(\\.\pipe\quorvane-pty-user)");
  ASSERT_TRUE(std::holds_alternative<control::Claim>(keeper));
  EXPECT_TRUE(host::terminals_waiting());
}

TEST_F(Owner, StoppingTheControlThreadLetsTheSocketGo) {
  serve();
  control_.stop();
  EXPECT_FALSE(control_.running());
  // Binding the same name again works only if the stopped thread has released its claim; otherwise
  // the outcome would be `InUse`.
  EXPECT_TRUE(std::holds_alternative<control::Claim>(control::Claim::bind(endpoint)));
}

}  // namespace
}  // namespace owner_test
