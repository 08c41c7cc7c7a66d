// Asking the terminal keeper without a host: no keeper, a keeper that
// answers (after frames of no interest), and one that never answers.
#include "cli/keeper_peek.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "keeper/keeper_harness.hpp"
#include "shared/ipc/test_support.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/keeper_pipe/pipe.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace cli {
namespace {

namespace protocol = keeper_protocol;
using namespace std::chrono_literals;

// A stand-in keeper on the keeper's endpoint for one connection: it reads
// the hello, then runs `answer` on the stream.
class FakeKeeper {
 public:
  // Binds before the thread starts, so a client can connect as soon as the constructor returns.
  // `answer` is copied into the thread and runs there with the descriptor of the one accepted
  // connection.
  template <class Answer>
  explicit FakeKeeper(Answer answer) {
    auto bound = ipc::unix::Listener::bind(keeper_pipe::endpoint);
    EXPECT_TRUE(bound.ok()) << bound.error();
    if (!bound) return;
    bound_.emplace(std::move(*bound));
    thread_ = std::thread([this, answer] {
      auto accepted = ipc::unix::Listener::accept(*bound_);
      if (!accepted || !*accepted) return;
      const int stream = (*accepted)->stream.get();
      auto first = protocol::read_frame(stream);
      if (first && *first) {
        const auto& message = std::get<protocol::Control>(**first);
        hello = std::get<protocol::control::Hello>(message);
      }
      answer(stream);
      // Holds the connection until the client has gone.
      char byte;
      // Later bytes are dropped, so the client sees silence rather than a closed connection and
      // has to give up by itself.
      while (::read(stream, &byte, 1) > 0) {
      }
    });
  }
  // The thread runs until the client closes its end, so this join finishes only once the call
  // under test is over. After a failed bind there is no thread to join.
  ~FakeKeeper() {
    if (thread_.joinable()) thread_.join();
  }

  // Filled before `answer` runs, so it is set by the time a test has received a welcome.
  std::optional<protocol::control::Hello> hello;

 private:
  std::optional<ipc::unix::Bound> bound_;
  std::thread thread_;
};

// An empty runtime directory gives a success without a value, not an error, so a caller can tell
// an absent keeper from one that failed.
TEST(KeeperPeek, NoKeeperIsNoneAtOnce) {
  test_support::TempRuntime runtime;
  auto held = without_host::peek();
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_EQ(*held, std::nullopt);
  EXPECT_EQ(LiveKeeper().peek(), std::nullopt);
}

TEST(KeeperPeek, SummarisesTheWelcomeAfterSkippingOtherFrames) {
  test_support::TempRuntime runtime;
  FakeKeeper keeper([](int stream) {
    protocol::control::Welcome welcome;
    welcome.host_pid = 4242;
    welcome.app_pid = 77;
    // The last field marks a session that has ended, and an exit code of 0 counts as ended: of a,
    // b and c only b has one, so 2 terminals are held.
    welcome.sessions = {{"a", 1, 80, 24, "{}", std::nullopt},
                        {"b", 2, 80, 24, "{}", 0u},
                        {"c", 3, 80, 24, "{}", std::nullopt}};
    // All three frames go out in one write, so the client has to split the stream at frame
    // boundaries and pass over two frames to reach the welcome.
    std::string frames = protocol::encode(protocol::Data{"a", "output first"});
    frames += protocol::encode_control(protocol::control::Exited{"b", 0});
    frames += protocol::encode_control(welcome);
    protocol::write_all(stream, frames);
  });
  auto held = without_host::peek();
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(held->has_value());
  // Application pid, terminals held, keeper pid and protocol version; the keeper's pid comes from
  // the welcome's host_pid.
  EXPECT_EQ(**held, (KeeperHeld{77, 2, 4242, protocol::protocol_version}));
  ASSERT_TRUE(keeper.hello);
  EXPECT_EQ(keeper.hello->role, protocol::Role::replace);
  EXPECT_EQ(keeper.hello->pid, static_cast<std::uint32_t>(::getpid()));
}

TEST(KeeperPeek, AKeeperThatNeverWelcomesIsNoAnswer) {
  test_support::TempRuntime runtime;
  FakeKeeper keeper([](int) {});
  auto held = without_host::peek();
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), "the terminal keeper did not answer");
}

TEST(KeeperPeek, LiveTurnsEveryFailureIntoNone) {
  test_support::TempRuntime runtime;
  // Closing the write side gives the client end of file before a welcome. The live wrapper drops
  // the reason and reports no keeper.
  FakeKeeper keeper([](int stream) { ::shutdown(stream, SHUT_WR); });
  EXPECT_EQ(LiveKeeper().peek(), std::nullopt);
}

TEST(KeeperRefresh, NoKeeperOrAnOlderOneIsRefused) {
  test_support::TempRuntime runtime;
  auto none = without_host::refresh(77);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no terminal keeper is running");

  FakeKeeper older([](int stream) {
    protocol::control::Welcome welcome;
    welcome.host_pid = 4242;
    // One below the protocol a refresh needs, so the call is refused on the welcome alone. Unlike
    // peek, the live wrapper passes this error on.
    welcome.protocol = without_host::refresh_protocol - 1;
    protocol::write_all(stream, protocol::encode_control(welcome));
  });
  auto refused = LiveKeeper().refresh(77);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the terminal keeper (pid 4242) is from an earlier version");
}

TEST(KeeperRefresh, TheKeepersAnswerAfterFramesOfNoInterest) {
  test_support::TempRuntime runtime;
  std::optional<protocol::control::Refresh> asked;
  FakeKeeper keeper([&asked](int stream) {
    protocol::control::Welcome welcome;
    welcome.host_pid = 4242;
    welcome.app_pid = 77;
    protocol::write_all(stream, protocol::encode_control(welcome));
    auto request = protocol::read_frame(stream);
    if (request && *request) {
      asked = std::get<protocol::control::Refresh>(std::get<protocol::Control>(**request));
    }
    std::string frames = protocol::encode(protocol::Data{"a", "output"});
    frames += protocol::encode_control(protocol::control::Refreshing{77});
    protocol::write_all(stream, frames);
  });
  auto answer = without_host::refresh(77);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, std::optional<std::uint32_t>(77));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->app_pid, 77u);
}

TEST(KeeperRefresh, AKeeperThatNeverAnswersIsNoAnswer) {
  test_support::TempRuntime runtime;
  FakeKeeper keeper([](int stream) {
    // A default welcome passes the version check, so the error here comes from the missing reply
    // to the refresh.
    protocol::write_all(stream, protocol::encode_control(protocol::control::Welcome{}));
  });
  auto answer = without_host::refresh(77);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "the terminal keeper did not answer");
}

// A real keeper takes the refresh of the application attached to it, and
// only of that one.
TEST(KeeperRefresh, ARealKeeperAnswersWithItsApplication) {
  keeper::testing::PrivateDirs dirs;
  keeper::testing::KeeperProcess keeper(dirs);
  const auto app = static_cast<std::uint32_t>(::getpid());
  auto attached = keeper::testing::hello(protocol::Role::app, app);
  ASSERT_TRUE(attached);
  // A pid that does not match is still answered: the result names the attached application, so the
  // caller has to compare it with the pid it asked for.
  auto other = without_host::refresh(app + 1);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(*other, std::optional<std::uint32_t>(app));
  EXPECT_TRUE(dirs.wait_for_log("but the app is"));
  auto taken = without_host::refresh(app);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(*taken, std::optional<std::uint32_t>(app));
  EXPECT_TRUE(dirs.wait_for_log("is about to be closed"));
}

}  // namespace
}  // namespace cli
