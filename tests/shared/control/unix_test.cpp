// Control-style sockets across real processes: one server per endpoint, only
// same-user clients admitted, servers of another user refused.
#include "shared/control/unix.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "shared/debug/log.hpp"
#include "shared/ipc/test_support.hpp"

namespace {

using namespace std::chrono_literals;
using control::client::ClientError;
using test_support::Child;
using test_support::Pipe;
using test_support::TempRuntime;
using Clock = std::chrono::steady_clock;
using UniqueFd = platform::posix::UniqueFd;

constexpr const char* endpoint = "quorvane-ctl";

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the test.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ControlUnix, BindAnswersHeldWhileAnotherProcessServes) {
  TempRuntime runtime;
  Pipe ready;
  // The child binds, reports with 'r' and then sleeps in pause, so it keeps the endpoint until the
  // parent kills it.
  Child server([&] {
    auto bound = control::unix::bind(endpoint);
    if (!std::holds_alternative<ipc::unix::Bound>(bound)) return 1;
    ready.send('r');
    ::pause();
    return 0;
  });
  ASSERT_EQ(ready.receive(), 'r');
  auto held = control::unix::bind(endpoint);
  EXPECT_TRUE(std::holds_alternative<ipc::unix::Held>(held));
  // claim_error turns a bind outcome into a reason for not serving, or into nothing when the bind
  // succeeded. Its held flag separates a running server from a real fault such as the bad
  // directory in the next test.
  auto why = control::unix::claim_error(held);
  ASSERT_TRUE(why);
  EXPECT_TRUE(why->held);
  EXPECT_EQ(why->text, "another process holds the control pipe");
  server.kill();
  // The wait makes sure that the process is gone and its hold on the endpoint with it. The bind
  // after it must succeed in spite of whatever the killed server left on disk.
  server.wait();
  auto bound = control::unix::bind(endpoint);
  EXPECT_TRUE(std::holds_alternative<ipc::unix::Bound>(bound));
  EXPECT_FALSE(control::unix::claim_error(bound));
}

TEST(ControlUnix, BindFailsWithTheTextOfABadPrivateDirectory) {
  TempRuntime runtime;
  // The directory has to exist before its mode can be changed. Mode 0755 lets group and others in,
  // and both bind and open must then refuse it with the same text.
  ASSERT_TRUE(ipc::unix::private_dir());
  ::chmod(runtime.private_dir().c_str(), 0755);
  auto bound = control::unix::bind(endpoint);
  ASSERT_TRUE(std::holds_alternative<base::Error>(bound));
  EXPECT_EQ(std::get<base::Error>(bound).message,
            runtime.private_dir().native() + " is not this user's private directory");
  auto why = control::unix::claim_error(bound);
  ASSERT_TRUE(why);
  EXPECT_FALSE(why->held);
  EXPECT_EQ(why->text, std::get<base::Error>(bound).message);

  auto opened = control::unix::open(endpoint, Clock::now() + 1s);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(), "the control pipe failed: " + runtime.private_dir().native() +
                                       " is not this user's private directory");
}

TEST(ControlUnix, AcceptRefusesAnotherUserAndServesTheNextClient) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  TempRuntime runtime;
  auto bound = control::unix::bind(endpoint);
  ASSERT_TRUE(std::holds_alternative<ipc::unix::Bound>(bound));
  const auto& server = std::get<ipc::unix::Bound>(bound);

  Pipe stranger_connected;
  // The stranger connects first and so stands ahead of the friendly client in the queue. Its exit
  // code tells which step failed; 0 means that it read end of stream without getting a single
  // byte.
  Child stranger([&] {
    if (!test_support::become_other_user_for_peers()) return 20;
    auto opened = control::unix::open(endpoint, Clock::now() + 5s);
    if (!opened) return 21;
    UniqueFd* stream = &*opened;
    stranger_connected.send('c');
    char byte;
    return ::read(stream->get(), &byte, 1) == 0 ? 0 : 22;
  });
  ASSERT_EQ(stranger_connected.receive(), 'c');
  Pipe go;
  Child friendly([&] {
    // The child closes its own copy of the write end, since receive would otherwise never see the
    // pipe close. It then waits there until the parent closes the last copy, after the stranger
    // has connected.
    go.close_write();
    go.receive();
    auto opened = control::unix::open(endpoint, Clock::now() + 5s);
    if (!opened) return 30;
    UniqueFd* stream = &*opened;
    char byte = 'f';
    // The second read returns 0 only when the parent has closed the accepted stream, so that has
    // to happen before the parent waits for this child.
    return ::write(stream->get(), &byte, 1) == 1 && ::read(stream->get(), &byte, 1) == 0 ? 0 : 31;
  });
  go.close_write();

  // A single call turns the stranger away and goes on to the next client, so the caller sees
  // neither an error nor an empty result for the refused one.
  auto accepted = control::unix::accept(server);
  ASSERT_TRUE(accepted) << accepted.error();
  ASSERT_TRUE(accepted->has_value());
  EXPECT_EQ((*accepted)->peer_pid, static_cast<std::uint32_t>(friendly.pid()));
  char byte = 0;
  ASSERT_EQ(::read((*accepted)->stream.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'f');
  (*accepted)->stream.reset();

  EXPECT_EQ(stranger.wait(), 0) << "the stranger's connection was closed unanswered";
  EXPECT_EQ(friendly.wait(), 0);
  auto log = read_file(debug::sync_log_path());
  EXPECT_NE(log.find("[control]"), std::string::npos) << log;
  EXPECT_NE(log.find("refused a client of uid 65534"), std::string::npos) << log;
}

TEST(ControlUnix, TryAcceptNeverWaits) {
  TempRuntime runtime;
  auto bound = control::unix::bind(endpoint);
  ASSERT_TRUE(std::holds_alternative<ipc::unix::Bound>(bound));
  const auto& server = std::get<ipc::unix::Bound>(bound);
  // Success with an empty optional means that nobody is waiting; an error would mean that the
  // accept itself failed.
  auto none = control::unix::try_accept(server);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // The kernel completes a connect to a listening socket before anyone accepts it, so one thread
  // can play both sides, and a deadline of now is enough.
  auto opened = control::unix::open(endpoint, Clock::now());
  ASSERT_TRUE(opened.ok());
  auto one = control::unix::try_accept(server);
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->peer_pid, static_cast<std::uint32_t>(::getpid()));

  // Without a client the blocking accept can end only through stop, and it then reports success
  // with no client. The join comes before the assertions because destroying a thread that was not
  // joined ends the process.
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    server.stop();
  });
  auto stopped = control::unix::accept(server);
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->has_value());
}

TEST(ControlUnix, OpenMapsEveryOutcome) {
  TempRuntime runtime;
  // With no server at all the answer is given without using up the five seconds, since there is
  // nothing to wait for.
  auto no_host = control::unix::open(endpoint, Clock::now() + 5s);
  ASSERT_FALSE(no_host.ok());
  EXPECT_EQ(no_host.error().text(), "the Quorvane host is not running");

  // A server that took the lock but does not listen, with a deadline passed.
  Pipe ready;
  Child starting([&] {
    auto path = ipc::unix::socket_path(endpoint);
    int lock = ::open((path->native() + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The zeroed start and length make the lock cover the whole file, and an open-file-description
    // lock also needs l_pid to be 0.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    if (::fcntl(lock, F_OFD_SETLK, &whole) != 0) return 1;
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path->c_str());
    // A socket that is bound but not listening refuses connections just as a stale file does. The
    // held lock is the difference that lets open report a late host here and no host once the
    // child is dead.
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    ready.send('r');
    ::pause();
    return 0;
  });
  ASSERT_EQ(ready.receive(), 'r');
  // 200 runs: with a 50 ms pause each they would take 10 s.
  auto total = test_support::total_of(200, [] {
    auto late = control::unix::open(endpoint, Clock::now() - 1s);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text(), "the Quorvane host did not answer in time");
  });
  EXPECT_LT(total, 5s) << "without one 50 ms pause";

  // Once it is gone its file is stale: no host, at once.
  starting.kill();
  starting.wait();
  auto stale = control::unix::open(endpoint, Clock::now() + 5s);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind(), ClientError::Kind::no_host);
}

TEST(ControlUnix, VerifyServerNamesASameUserServer) {
  TempRuntime runtime;
  Pipe ready;
  Child server([&] {
    auto bound = control::unix::bind(endpoint);
    if (!std::holds_alternative<ipc::unix::Bound>(bound)) return 1;
    ready.send('r');
    auto client = control::unix::accept(std::get<ipc::unix::Bound>(bound));
    char byte;
    // The read returns when the client hangs up, so the server process is still there while the
    // parent asks for its pid.
    return client && client->has_value() && ::read((*client)->stream.get(), &byte, 1) >= 0 ? 0 : 2;
  });
  ASSERT_EQ(ready.receive(), 'r');
  auto opened = control::unix::open(endpoint, Clock::now() + 5s);
  ASSERT_TRUE(opened.ok());
  auto verified = control::unix::verify_server(opened->get());
  ASSERT_TRUE(verified.ok()) << verified.error().text();
  EXPECT_EQ(*verified, static_cast<std::uint32_t>(server.pid()));
}

TEST(ControlUnix, VerifyServerRefusesAnotherUsersServer) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  TempRuntime runtime;
  Pipe ready;
  Child server([&] {
    // The child changes user before it binds, so the socket belongs to uid 65534 from the start.
    if (!test_support::become_other_user_for_peers()) return 1;
    auto bound = control::unix::bind(endpoint);
    if (!std::holds_alternative<ipc::unix::Bound>(bound)) return 2;
    ready.send('r');
    ::pause();
    return 0;
  });
  ASSERT_EQ(ready.receive(), 'r');
  auto opened = control::unix::open(endpoint, Clock::now() + 5s);
  // open itself lets this server through; the refusal comes from verify_server, so a caller has to
  // run that check before it sends anything.
  ASSERT_TRUE(opened.ok());
  auto verified = control::unix::verify_server(opened->get());
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().text(),
            "the control pipe is not trusted: the server runs as uid 65534");

  // /dev/null has no peer to ask about. A lookup that fails is refused just like a wrong user.
  int not_a_socket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto unknown = control::unix::verify_server(not_a_socket);
  ::close(not_a_socket);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(),
            "the control pipe is not trusted: could not identify the socket's server: "
            "Socket operation on non-socket");
}

}  // namespace
