// The hello and its welcome over a real socket to a real host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "host/desktop_pipe_host/pipe_fixture.hpp"

namespace pipe_test {
namespace {

using desktop_pipe::Welcome;

TEST_F(PipeTest, AcceptsThenRefusesASecondApplicationAsBusy) {
  start();
  PipeClient first = attached();
  PipeClient second = PipeClient::connect();
  auto welcome = second.hello(hello_with({"terminal-b"}));
  ASSERT_TRUE(welcome);
  EXPECT_FALSE(welcome->accepted);
  ASSERT_TRUE(welcome->refusal);
  EXPECT_TRUE(std::holds_alternative<desktop_pipe::refusal::Busy>(*welcome->refusal));
  EXPECT_FALSE(second.read(5s));
  EXPECT_TRUE(second.ended());
  // The first is not disturbed.
  auto reply = first.call("session_folder", {{"sessionId", "nope"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->err, "Terminal not found.");
}

TEST_F(PipeTest, RefusesAnotherInstanceAndAnotherBuild) {
  start();
  struct Case {
    const char* name;
    std::function<void(desktop_pipe::Hello&)> change;
    std::function<bool(const desktop_pipe::Refusal&)> expected;
  };
  const std::vector<Case> cases = {
      {"another identifier",
       [](desktop_pipe::Hello& h) {
         h.identifier = "com.other.app";
         h.build.stamp = "1-1";
       },
       [](const desktop_pipe::Refusal& r) {
         return std::holds_alternative<desktop_pipe::refusal::WrongInstance>(r);
       }},
      {"another stamp", [](desktop_pipe::Hello& h) { h.build.stamp = "00000001-00000001"; },
       [](const desktop_pipe::Refusal& r) {
         return std::holds_alternative<desktop_pipe::refusal::BuildMismatch>(r);
       }},
      {"an older version", [](desktop_pipe::Hello& h) { h.build.version = "0.0.1"; },
       [](const desktop_pipe::Refusal& r) {
         auto* mismatch = std::get_if<desktop_pipe::refusal::BuildMismatch>(&r);
         return mismatch && mismatch->host_newer;
       }},
      {"a newer version", [](desktop_pipe::Hello& h) { h.build.version = "999.0.0"; },
       [](const desktop_pipe::Refusal& r) {
         auto* mismatch = std::get_if<desktop_pipe::refusal::BuildMismatch>(&r);
         return mismatch && !mismatch->host_newer;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipeClient client = PipeClient::connect();
    auto hello = hello_with({"terminal-a"});
    c.change(hello);
    auto welcome = client.hello(hello);
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(welcome->accepted);
    ASSERT_TRUE(welcome->refusal);
    EXPECT_TRUE(c.expected(*welcome->refusal));
    EXPECT_FALSE(client.read(5s));
  }
  // A hello without an identifier and another protocol number is judged by
  // build and busy only.
  PipeClient plain = PipeClient::connect();
  auto hello = hello_with({"terminal-a"});
  hello.identifier.reset();
  hello.protocol = 7;
  auto welcome = plain.hello(hello);
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(welcome->accepted);
  EXPECT_EQ(welcome->identifier, "com.quorvane.desktop");
  EXPECT_EQ(welcome->pid, static_cast<std::uint32_t>(::getpid()));
}

TEST_F(PipeTest, ClosesWithoutAWordWhenTheFirstFrameIsNoHello) {
  start();
  {
    PipeClient client = PipeClient::connect();
    client.send(
        desktop_pipe::client_msg::Call{1, "session_folder", "terminal-a", nlohmann::json()});
    EXPECT_FALSE(client.read(10s));
    EXPECT_TRUE(client.ended());
  }
  {
    PipeClient client = PipeClient::connect();
    client.send_raw(desktop_pipe::frame::encode_data({"terminal-a", "s", "x", 0}));
    EXPECT_FALSE(client.read(10s));
    EXPECT_TRUE(client.ended());
  }
  // The host still serves.
  PipeClient good = attached();
}

TEST_F(PipeTest, APeerThatNeverSaysHelloIsClosed) {
  start({}, nullptr, std::chrono::milliseconds(300));
  PipeClient silent = PipeClient::connect();
  EXPECT_FALSE(silent.read(20s));
  EXPECT_TRUE(silent.ended());
}

TEST_F(PipeTest, NoWelcomeAfterTheHostBeganLeaving) {
  start();
  link->shutdown();
  PipeClient client = PipeClient::connect();
  ASSERT_TRUE(client.send(hello_with({"terminal-a"})));
  EXPECT_FALSE(client.read(10s));
  EXPECT_TRUE(client.ended());
}

// Applications that say hello and hang up at once: the welcome meets a
// closed socket, which must fail the write, not raise SIGPIPE (the host
// does not ignore it, and it would end the host).
TEST_F(PipeTest, AWelcomeToAClosedSocketLeavesTheHostServing) {
  start();
  for (int round = 0; round < 20; ++round) {
    PipeClient gone = PipeClient::connect();
    ASSERT_TRUE(gone.send(hello_with({"terminal-a"})));
    gone = PipeClient(platform::posix::UniqueFd());
    ASSERT_TRUE(core_test::eventually([&] { return !link->connected(); }, 20s));
  }
  // The last of them may be admitted only now: busy until it is let go.
  std::optional<PipeClient> good;
  ASSERT_TRUE(core_test::eventually([&] {
    PipeClient client = PipeClient::connect();
    auto welcome = client.hello(hello_with({"terminal-a"}));
    if (welcome && welcome->accepted) good.emplace(std::move(client));
    return good.has_value();
  }));
  auto reply = good->call("session_folder", {{"sessionId", "nope"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->err, "Terminal not found.");
}

// Two applications saying hello at once: the decision and the attach are
// one step, so exactly one is accepted every round.
TEST_F(PipeTest, ExactlyOneOfTwoSimultaneousHellosIsAccepted) {
  start();
  for (int round = 0; round < 200; ++round) {
    PipeClient a = PipeClient::connect();
    PipeClient b = PipeClient::connect();
    std::optional<Welcome> wa, wb;
    std::thread ta([&] { wa = a.hello(hello_with({"terminal-a"})); });
    std::thread tb([&] { wb = b.hello(hello_with({"terminal-b"})); });
    ta.join();
    tb.join();
    ASSERT_TRUE(wa && wb) << "round " << round;
    ASSERT_EQ(int(wa->accepted) + int(wb->accepted), 1) << "round " << round;
    // Both leave; the host has no client before the next round.
    a = PipeClient(platform::posix::UniqueFd());
    b = PipeClient(platform::posix::UniqueFd());
    ASSERT_TRUE(core_test::eventually([&] { return !link->connected(); }, 20s));
  }
}

}  // namespace
}  // namespace pipe_test

namespace pipe_test {
namespace {

int run_python(const std::string& phase) {
  const auto socket = ipc::unix::socket_path(desktop_pipe::endpoint_name());
  EXPECT_TRUE(socket);
  const std::string command = "/usr/bin/python3 " QUORVANE_SOURCE_DIR
                              "/tests/host/desktop_pipe_host/handshake_client.py '" +
                              socket->string() + "' " + phase;
  return std::system(command.c_str());
}

// The handshake as a client written apart from the host's own code sees it.
TEST_F(PipeTest, AnIndependentClientSeesEveryHandshakeOutcome) {
  start();
  // The server is up once a client of ours gets in.
  { PipeClient probe = attached(); }
  ASSERT_TRUE(core_test::eventually([&] { return !link->connected(); }));
  EXPECT_EQ(run_python("serving"), 0);
  link->shutdown();
  EXPECT_EQ(run_python("left"), 0);
}

}  // namespace
}  // namespace pipe_test
