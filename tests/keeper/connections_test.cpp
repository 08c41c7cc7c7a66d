// One application at a time, replace clients, hand-off and refresh, against
// a real keeper.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "keeper/connection.hpp"
#include "keeper/keeper.hpp"
#include "keeper_harness.hpp"
#include "shared/ipc/unix.hpp"

namespace keeper::testing {
namespace {

using keeper_protocol::Role;

// A connection to the keeper that a process which has ended since made:
// the kernel names that process as the peer, while this one keeps the
// socket open. Its hello may still claim any pid.
std::optional<Client> connected_by_a_dead_process() {
  int up = connect_keeper();  // the keeper listens
  if (up < 0) return std::nullopt;
  ::close(up);
  auto path = ipc::unix::socket_path(endpoint);
  if (!path) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
  }
  int status = 1;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return Client(fd);
}

class KeeperConnections : public ::testing::Test {
 protected:
  PrivateDirs dirs_;
  KeeperProcess keeper_{dirs_};
};

TEST_F(KeeperConnections, ASecondLiveApplicationIsBusy) {
  auto first = hello(Role::app, self_pid);
  ASSERT_TRUE(first);
  Client second(connect_keeper());
  second.send(control::Hello{5, Role::app, self_pid, "/other", {}});
  auto answer = second.expect<control::Busy>();
  EXPECT_TRUE(answer);
  EXPECT_FALSE(second.next(5s));
  EXPECT_TRUE(second.ended());
  // The attached application is unaffected.
  first->client.send(spawn_message(1, "s", {"/bin/sh", "-c", "echo still-here"}));
  EXPECT_TRUE(first->client.wait_output("s", "still-here"));
  // A second hello on an established connection is ignored.
  first->client.send(control::Hello{5, Role::replace, 1, "x", {}});
  first->client.send(control::Attach{"nothing"});
  EXPECT_TRUE(first->client.expect<control::Exited>());
}

// Whether the attached application lives is the kernel's word, not its
// hello's: this one claims a live pid, but the process that connected has
// ended. The newcomer takes its place and the old connection is closed.
TEST_F(KeeperConnections, AnApplicationWhoseProcessDiedIsReplaced) {
  const auto claimed = static_cast<std::uint32_t>(::getppid());  // alive
  auto first = connected_by_a_dead_process();
  ASSERT_TRUE(first);
  first->send(control::Hello{5, Role::app, claimed, "/old/quorvane", {}});
  ASSERT_TRUE(first->expect<control::Welcome>());
  first->send(spawn_message(1, "s", {"/bin/sh"}));
  ASSERT_TRUE(first->expect<control::Spawned>());

  auto second = hello(Role::app, self_pid);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->welcome.app_pid, claimed);
  ASSERT_EQ(second->welcome.sessions.size(), 1u);
  EXPECT_EQ(second->welcome.sessions[0].id, "s");
  EXPECT_EQ(second->welcome.sessions[0].exited, std::nullopt);
  // The displaced connection is closed: it controls nothing any more.
  while (first->next(10s)) {
  }
  EXPECT_TRUE(first->ended());
  second->client.send(control::Attach{"s"});
  ASSERT_TRUE(second->client.expect<control::Grids>());
  second->client.input("s", "echo new-$((1+1))\r");
  EXPECT_TRUE(second->client.wait_output("s", "new-2"));
  EXPECT_EQ(dirs_.log_text().find("app pid=" + std::to_string(claimed) + " left"),
            std::string::npos);
}

TEST_F(KeeperConnections, HandOffToAReplacingHost) {
  auto old_host = hello(Role::app, self_pid);
  ASSERT_TRUE(old_host);
  old_host->client.send(spawn_message(1, "s", {"/bin/sh"}));
  ASSERT_TRUE(old_host->client.expect<control::Spawned>());

  auto replace = hello(Role::replace, 4242, {}, "/new/quorvane");
  ASSERT_TRUE(replace);
  EXPECT_EQ(replace->welcome.app_pid, self_pid);
  replace->client.send(control::BeginHandoff{});
  auto started = replace->client.expect<control::HandoffStarted>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->app_pid, self_pid);
  EXPECT_TRUE(old_host->client.expect<control::PrepareHandoff>());
  EXPECT_TRUE(dirs_.wait_for_log("handoff requested by pid=4242 exe=/new/quorvane, app=Some(" +
                                 std::to_string(self_pid) + ")"));

  // The old host hands its sessions over and is still connected when the
  // new one arrives: the new one is admitted, not busy.
  old_host->client.send(control::SetMeta{"s", "{\"session\":1}"});
  old_host->client.send(control::HandoffReady{});
  ASSERT_TRUE(dirs_.wait_for_log("app is handing off for an update"));
  auto new_host = hello(Role::app, self_pid);
  ASSERT_TRUE(new_host);
  EXPECT_EQ(new_host->welcome.app_pid, self_pid);
  ASSERT_EQ(new_host->welcome.sessions.size(), 1u);
  EXPECT_EQ(new_host->welcome.sessions[0].meta, "{\"session\":1}");

  new_host->client.send(control::Attach{"s"});
  ASSERT_TRUE(new_host->client.expect<control::Grids>());
  new_host->client.input("s", "echo adopted-$((2+2))\r");
  EXPECT_TRUE(new_host->client.wait_output("s", "adopted-4"));
  // The old host's connection is closed: it no longer drives the sessions.
  while (old_host->client.next(10s)) {
  }
  EXPECT_TRUE(old_host->client.ended());
  // A replace client changes nothing else: spawn, kill and data are dropped.
  replace->client.send(control::Kill{"s"});
  replace->client.input("s", "exit\r");
  replace->client.send(spawn_message(9, "r", {"/bin/sh"}));
  new_host->client.input("s", "echo alive-$((4+4))\r");
  EXPECT_TRUE(new_host->client.wait_output("s", "alive-8"));
}

TEST_F(KeeperConnections, RefreshIsTakenOnlyForTheAttachedApplication) {
  auto no_app = hello(Role::replace, 77);
  ASSERT_TRUE(no_app);
  EXPECT_EQ(no_app->welcome.app_pid, std::nullopt);
  EXPECT_TRUE(no_app->welcome.sessions.empty());
  no_app->client.send(control::Refresh{123});
  auto none = no_app->client.expect<control::Refreshing>();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->app_pid, std::nullopt);

  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  auto replace = hello(Role::replace, 77);
  ASSERT_TRUE(replace);
  replace->client.send(control::Refresh{self_pid + 1});
  auto other = replace->client.expect<control::Refreshing>();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->app_pid, self_pid);
  EXPECT_TRUE(dirs_.wait_for_log("refresh asked by pid=77 for pid=" + std::to_string(self_pid + 1) +
                                 ", but the app is Some(" + std::to_string(self_pid) +
                                 "): not taken"));
  replace->client.send(control::Refresh{self_pid});
  auto taken = replace->client.expect<control::Refreshing>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->app_pid, self_pid);

  // The application leaves within the window: a refresh, not a crash.
  app->client.close();
  EXPECT_TRUE(
      dirs_.wait_for_log("app pid=" + std::to_string(self_pid) + " left (closed by a refresh)"));
}

TEST_F(KeeperConnections, OutputAfterTheApplicationLeftIsKeptNotSent) {
  auto first = hello(Role::app, self_pid);
  ASSERT_TRUE(first);
  first->client.send(spawn_message(1, "s", {"/bin/sh"}));
  ASSERT_TRUE(first->client.expect<control::Spawned>());
  first->client.input("s", "sleep 0.3; echo while-$((1+1))-away\r");
  first->client.close();
  ASSERT_TRUE(dirs_.wait_for_log("left (no goodbye)"));

  auto second = admitted_app(self_pid);
  ASSERT_TRUE(second);
  // Nothing arrives before the attach.
  EXPECT_FALSE(second->client.wait_output("s", "while-", 600ms));
  second->client.send(control::Attach{"s"});
  EXPECT_TRUE(second->client.wait_output("s", "while-2-away"));
}

// A peer that connects and says nothing is closed once the hello is overdue.
// (An application stays attached: a keeper with nothing to keep would end
// as soon.)
TEST_F(KeeperConnections, ASilentPeerIsClosed) {
  auto app = hello(Role::app, self_pid);
  ASSERT_TRUE(app);
  Client silent(connect_keeper());
  ASSERT_GE(silent.fd(), 0);
  EXPECT_FALSE(silent.next(server::hello_limit + 20s));
  EXPECT_TRUE(silent.ended());
  app->client.send(control::Attach{"none"});
  EXPECT_TRUE(app->client.expect<control::Exited>()) << "the keeper serves on";
}

// Connections beyond the application are bounded: one past the bound is
// closed unanswered, and room made by a leaving one is taken again.
TEST_F(KeeperConnections, ExtraConnectionsAreClosed) {
  std::vector<Client> guests;
  for (std::size_t i = 0; i < server::max_guests; ++i) {
    auto guest = hello(Role::replace, self_pid);
    ASSERT_TRUE(guest) << i;
    guests.push_back(std::move(guest->client));
  }
  Client extra(connect_keeper());
  EXPECT_FALSE(extra.next(10s));
  EXPECT_TRUE(extra.ended());
  EXPECT_TRUE(dirs_.wait_for_log("16 connections besides the app are open; closing further ones"));
  for (auto& guest : guests) {
    guest.send(control::Refresh{1});
    EXPECT_TRUE(guest.expect<control::Refreshing>()) << "the first ones are still served";
  }

  // (Until the keeper has noticed the leaving one, a newcomer is still
  // closed, perhaps before its hello is written.)
  guests.pop_back();
  const std::string hello_frame = keeper_protocol::encode_control(
      control::Hello{5, Role::replace, self_pid, "/bin/quorvane", {}});
  bool served = false;
  for (auto deadline = Clock::now() + 10s; !served && Clock::now() < deadline;) {
    Client next(connect_keeper());
    served = keeper_protocol::write_all(next.fd(), hello_frame) &&
             next.expect<control::Welcome>(5s).has_value();
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace keeper::testing
