// Asking the terminal keeper without a host: no keeper, a keeper that
// answers (after frames of no interest), and one that never answers.
#include "cli/keeper_peek.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "shared/keeper_protocol/frame.hpp"
#include "host/pty_client/pipe.hpp"
#include "shared/ipc/test_support.hpp"
#include "shared/ipc/unix.hpp"

namespace cli {
namespace {

namespace protocol = keeper_protocol;
using namespace std::chrono_literals;

// A stand-in keeper on the keeper's endpoint for one connection: it reads
// the hello, then runs `answer` on the stream.
class FakeKeeper {
 public:
  template <class Answer>
  explicit FakeKeeper(Answer answer) {
    auto bound = ipc::unix::Listener::bind(pty_client::pipe::endpoint);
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
      while (::read(stream, &byte, 1) > 0) {
      }
    });
  }
  ~FakeKeeper() {
    if (thread_.joinable()) thread_.join();
  }

  std::optional<protocol::control::Hello> hello;

 private:
  std::optional<ipc::unix::Bound> bound_;
  std::thread thread_;
};

TEST(KeeperPeek, NoKeeperIsNoneAtOnce) {
  test_support::TempRuntime runtime;
  auto held = without_host::peek();
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_EQ(*held, std::nullopt);
  EXPECT_EQ(LiveKeeperPeek().peek(), std::nullopt);
}

TEST(KeeperPeek, SummarisesTheWelcomeAfterSkippingOtherFrames) {
  test_support::TempRuntime runtime;
  FakeKeeper keeper([](int stream) {
    protocol::control::Welcome welcome;
    welcome.host_pid = 4242;
    welcome.app_pid = 77;
    welcome.sessions = {{"a", 1, 80, 24, "{}", std::nullopt},
                        {"b", 2, 80, 24, "{}", 0u},
                        {"c", 3, 80, 24, "{}", std::nullopt}};
    std::string frames = protocol::encode(protocol::Data{"a", "output first"});
    frames += protocol::encode_control(protocol::control::Exited{"b", 0});
    frames += protocol::encode_control(welcome);
    protocol::write_all(stream, frames);
  });
  auto held = without_host::peek();
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(held->has_value());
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
  FakeKeeper keeper([](int stream) { ::shutdown(stream, SHUT_WR); });
  EXPECT_EQ(LiveKeeperPeek().peek(), std::nullopt);
}

}  // namespace
}  // namespace cli
