// Connecting with a deadline: no server, a stale socket, a server that holds
// the lock but does not listen yet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "shared/ipc/test_support.hpp"
#include "shared/ipc/unix.hpp"

namespace {

using namespace ipc::unix;
using namespace std::chrono_literals;
using test_support::Child;
using test_support::Pipe;
using test_support::TempRuntime;
using Clock = std::chrono::steady_clock;

constexpr const char* ctl_endpoint = "quorvane-ctl";

// What a server does between taking the lock and listening: the lock is held
// and the socket file exists, but connections are refused. `listen_after`
// (if any) then starts listening and answers one connection with 'x'.
// Binds, says so on `ready`, and listens once a byte comes on `go` (never
// without one).
int starting_server(const Pipe& ready, const Pipe* go) {
  auto path = socket_path(ctl_endpoint);
  if (!path) return 1;
  int lock = ::open((path->native() + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(lock, F_OFD_SETLK, &whole) != 0) return 2;
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path->c_str());
  ::unlink(path->c_str());
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 3;
  ready.send('r');
  if (go == nullptr) {
    ::pause();
    return 0;
  }
  if (!go->receive(std::chrono::seconds(60))) return 6;
  if (::listen(server, 4) != 0) return 4;
  int client = ::accept(server, nullptr, nullptr);
  char x = 'x';
  return ::write(client, &x, 1) == 1 ? 0 : 5;
}

TEST(Connect, NoSocketFileIsNotServedAtOnce) {
  TempRuntime runtime;
  EXPECT_TRUE(std::holds_alternative<NotServed>(connect(ctl_endpoint, Clock::now() + 10s)));
}

TEST(Connect, HeldButNotListeningRetriesUntilTheDeadline) {
  TempRuntime runtime;
  Pipe ready;
  Child server([&] { return starting_server(ready, nullptr); });
  ASSERT_EQ(ready.receive(), 'r');

  // The deadline is waited out (a lower bound: the clock never runs back),
  // and not much longer.
  auto start = Clock::now();
  auto outcome = connect(ctl_endpoint, start + 1s);
  auto waited = Clock::now() - start;
  EXPECT_TRUE(std::holds_alternative<TimedOut>(outcome));
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 10s);

  // A deadline already passed answers at once, without one 50 ms pause.
  // 200 runs: with a 50 ms pause each they would take 10 s.
  auto total = test_support::total_of(200, [] {
    EXPECT_TRUE(std::holds_alternative<TimedOut>(connect(ctl_endpoint, Clock::now() - 1s)));
  });
  EXPECT_LT(total, 5s);
}

TEST(Connect, AStartingServerIsWaitedFor) {
  TempRuntime runtime;
  Pipe ready;
  Pipe go;
  Child server([&] { return starting_server(ready, &go); });
  ASSERT_EQ(ready.receive(), 'r');

  // The server listens only after this thread lets it: a connection can
  // only come after that.
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    released = true;
    go.send('g');
  });
  auto outcome = connect(ctl_endpoint, Clock::now() + 30s);
  release.join();
  ASSERT_TRUE(std::holds_alternative<UniqueFd>(outcome));
  EXPECT_TRUE(released.load());
  const auto& stream = std::get<UniqueFd>(outcome);
  EXPECT_EQ(::fcntl(stream.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(stream.get(), F_GETFL) & O_NONBLOCK, 0) << "the stream is blocking";
  char byte = 0;
  EXPECT_EQ(::read(stream.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  EXPECT_EQ(server.wait(), 0);
}

TEST(Connect, ALiveListenerAnswersWhateverTheDeadline) {
  TempRuntime runtime;
  auto bound = Listener::bind(ctl_endpoint);
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_TRUE(std::holds_alternative<UniqueFd>(connect(ctl_endpoint, Clock::now() - 1s)));
}

}  // namespace
