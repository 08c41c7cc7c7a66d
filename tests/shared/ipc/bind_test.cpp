// Serving an endpoint: one server per endpoint through the lock file, stale
// sockets replaced, the lock probed without being taken.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "shared/ipc/test_support.hpp"
#include "shared/ipc/unix.hpp"

namespace {

using namespace ipc::unix;
using test_support::Child;
using test_support::Pipe;
using test_support::TempRuntime;

constexpr const char* endpoint = R"(\\.\pipe\quorvane-pty-user)";

// Gives 0 when the path cannot be examined, so a caller must rule out 0 before comparing two
// results. lstat looks at the path itself and does not follow a symbolic link.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(Bind, ExactlyOneOfManyRacingProcessesServes) {
  TempRuntime runtime;
  Pipe go, results, done;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 6; ++i) {
    children.push_back(std::make_unique<Child>([&] {
      // Each child inherits its own copy of the write end. Unless it closes that copy, its own
      // receive() never sees end of stream and only returns at the 10 second time-out.
      go.close_write();
      go.receive();  // end of stream: everybody starts at once
      auto outcome = bind_locked(endpoint);
      if (std::holds_alternative<Bound>(outcome)) {
        results.send('B');
        // The child that serves must drop its copy of the write end for the same reason. The
        // others exit right after reporting, which closes theirs.
        done.close_write();
        done.receive();  // keep serving until the parent has counted
      } else {
        results.send(std::holds_alternative<Held>(outcome) ? 'H' : 'E');
      }
      return 0;
    }));
  }
  go.close_write();
  int bound = 0, held = 0;
  for (int i = 0; i < 6; ++i) {
    auto result = results.receive();
    ASSERT_TRUE(result);
    // An 'E' counts in neither sum, so 1 bound and 5 held together also prove that none of the six
    // failed with an error.
    bound += *result == 'B';
    held += *result == 'H';
  }
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(held, 5);
  EXPECT_TRUE(is_served(endpoint));
  // Ends the serving child's receive(). Its body then returns and destroys the outcome before the
  // process exits, so the endpoint is free once wait() has returned.
  done.close_write();
  for (auto& child : children) EXPECT_EQ(child->wait(), 0);
  EXPECT_FALSE(is_served(endpoint));
}

TEST(Bind, AKilledServerLeavesAStaleSocketThatTheNextBindReplaces) {
  TempRuntime runtime;
  auto path = socket_path(endpoint);
  ASSERT_TRUE(path);
  Pipe ready;
  Child server([&] {
    auto outcome = bind_locked(endpoint);
    if (!std::holds_alternative<Bound>(outcome)) return 1;
    ready.send('r');
    ::pause();
    return 0;
  });
  ASSERT_EQ(ready.receive(), 'r');
  const ino_t live = inode_of(*path);
  ASSERT_NE(live, 0u);

  // A second server is refused and leaves the live socket alone.
  EXPECT_TRUE(std::holds_alternative<Held>(bind_locked(endpoint)));
  auto refused = Listener::bind(endpoint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "another process serves it");
  // The same inode shows that the refused attempts did not remove and recreate the socket file.
  EXPECT_EQ(inode_of(*path), live);
  EXPECT_TRUE(lock_held(*path));

  // SIGKILL lets no destructor run, so nothing removes the socket file, while the kernel closes
  // the descriptors and the lock goes with them. wait() must come before the probes, or the
  // process might still be dying.
  server.kill(SIGKILL);
  EXPECT_EQ(server.wait(), -SIGKILL);
  EXPECT_EQ(inode_of(*path), live) << "the dead server's socket file stays";
  EXPECT_FALSE(lock_held(*path));
  // Not served at once: a retry would have ended in TimedOut at the deadline.
  EXPECT_TRUE(std::holds_alternative<NotServed>(
      connect(endpoint, std::chrono::steady_clock::now() + std::chrono::seconds(5))));

  auto outcome = bind_locked(endpoint);
  ASSERT_TRUE(std::holds_alternative<Bound>(outcome));
  // The stale file refused connections; the new one accepts them.
  auto connected = connect(endpoint, std::chrono::steady_clock::now());
  EXPECT_TRUE(std::holds_alternative<UniqueFd>(connected));
}

TEST(Bind, DroppingTheBoundRemovesTheSocketAndFreesTheLock) {
  TempRuntime runtime;
  auto path = socket_path(endpoint);
  ASSERT_TRUE(path);
  EXPECT_FALSE(lock_held(*path)) << "never bound: no lock file";
  {
    auto bound = Listener::bind(endpoint);
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_TRUE(std::filesystem::exists(*path));
    // The probe runs in the process that holds the lock. Classic per-process fcntl locks would not
    // conflict there, so this pins down that the lock also counts against its own holder.
    EXPECT_TRUE(lock_held(*path)) << "our own endpoint reads as held";
    // The move alone must not remove the socket. At the end of the block both objects are
    // destroyed, and only then may the file be gone.
    Bound moved = std::move(*bound);
    EXPECT_TRUE(std::filesystem::exists(*path));
  }
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_FALSE(lock_held(*path));
  struct stat status {};
  ASSERT_EQ(::stat((path->native() + ".lock").c_str(), &status), 0) << "the lock file stays";
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A probe of the lock must never make a starting server believe someone else
// serves the endpoint.
TEST(Bind, ProbingTheLockNeverMakesABindFail) {
  TempRuntime runtime;
  auto path = socket_path(endpoint);
  ASSERT_TRUE(path);
  { auto first = Listener::bind(endpoint); }  // the lock file exists from here on
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    while (!stop) lock_held(*path);
  });
  int held = 0;
  for (int i = 0; i < 300; ++i) {
    auto outcome = bind_locked(endpoint);
    // Each outcome dies at the end of its round and frees the endpoint, so a Held in the next
    // round could only come from the probing thread.
    held += std::holds_alternative<Held>(outcome);
  }
  stop = true;
  prober.join();
  EXPECT_EQ(held, 0);
}

TEST(Accept, ReportsThePeersCredentials) {
  TempRuntime runtime;
  auto bound = Listener::bind(endpoint);
  ASSERT_TRUE(bound) << bound.error();
  Pipe done;
  // The child leaves through _exit, so its inherited copy of bound is never destroyed and cannot
  // remove the socket under the parent.
  Child client([&] {
    auto connected = connect(endpoint, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (!std::holds_alternative<UniqueFd>(connected)) return 1;
    // Keeps the client alive and connected until the parent has checked the credentials and closed
    // its write end.
    done.close_write();
    done.receive();
    return 0;
  });
  auto accepted = Listener::accept(*bound);
  ASSERT_TRUE(accepted) << accepted.error();
  // The result has two layers: the outer one carries an error, the inner one is empty when
  // accepting was stopped.
  ASSERT_TRUE(accepted->has_value());
  const auto& peer = (*accepted)->credentials;
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->pid, static_cast<std::uint32_t>(client.pid()));
  EXPECT_EQ(::fcntl((*accepted)->stream.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  done.close_write();
  EXPECT_EQ(client.wait(), 0);
}

TEST(Accept, StopWakesAWaitingAccept) {
  TempRuntime runtime;
  auto bound = Listener::bind(endpoint);
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_FALSE(Listener::try_accept(*bound)->has_value()) << "nothing pending";
  std::thread stopper([&] {
    // The pause makes it likely that accept is already waiting when stop() comes. If stop() comes
    // first, the empty result is still expected.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bound->stop();
  });
  auto accepted = Listener::accept(*bound);
  stopper.join();
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_FALSE(accepted->has_value());
}

// A child that runs another program must not keep the endpoint's lock, or
// the endpoint would stay held after its server is gone.
TEST(Descriptors, AProgramStartedByTheServerInheritsNoLock) {
  TempRuntime runtime;
  auto path = socket_path(endpoint);
  ASSERT_TRUE(path);
  std::optional<Bound> bound;
  {
    auto outcome = Listener::bind(endpoint);
    ASSERT_TRUE(outcome) << outcome.error();
    // Moved out of the block into an optional so that reset() below decides when the server lets
    // go.
    bound.emplace(std::move(*outcome));
  }
  for (int fd : {bound->listener(), bound->stop_event()}) {
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
  }
  Child program([] {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    return 127;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto comm = "/proc/" + std::to_string(program.pid()) + "/comm";
  // Until exec succeeds the child is a plain copy of this process with every descriptor still
  // open, and a probe then could find the lock held. The kernel changes comm to the new program's
  // name at exec, so the loop waits for that.
  for (;;) {
    std::ifstream in(comm);
    std::string name;
    std::getline(in, name);
    if (name == "sleep") break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never ran sleep";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The sleep program is still running here, so a lock descriptor that it had inherited would
  // still be open after this reset.
  bound.reset();
  EXPECT_FALSE(lock_held(*path));
  EXPECT_TRUE(std::holds_alternative<Bound>(bind_locked(endpoint)));
}

}  // namespace
