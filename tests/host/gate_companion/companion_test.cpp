#include "host/gate_companion/companion.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "companion_fixture.hpp"
#include "host/gate/header.hpp"

namespace gate_companion_test {
namespace {

using gate_companion::port_of;

// A loopback TCP socket of the test: the host's listener or a device.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  static Socket listener() {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(s.fd_, 4), 0);
    return s;
  }
  static Socket connect_to(std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return s;
  }
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  // Bounded in minutes, never in milliseconds: only a hang fails.
  bool readable() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 120'000) == 1;
  }
  Socket accept() const {
    if (!readable()) return Socket();
    return Socket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the text holds `until` (or the peer closes).
  std::string read_until(std::string_view until) const {
    std::string text;
    char buffer[4096];
    while (text.find(until) == std::string::npos && readable()) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int fd_;
};

TEST_F(CompanionTest, StartsTheGateWithItsArgumentsAndSecretAndWaitsUntilReady) {
  make(0);
  const Socket host = Socket::listener();
  ASSERT_TRUE(companion_->start(host.port())) << "stand-in gate did not start";

  const auto record = launch_record();
  EXPECT_EQ(record["arguments"],
            nlohmann::json({"--gate", "--state-dir", state_.string(), "--lan-listen", "0.0.0.0:0",
                            "--overlay-listen", "127.0.0.1:0", "--app-address",
                            "127.0.0.1:" + std::to_string(host.port()), "--exit-with-parent"}));
  EXPECT_EQ(record["secret"], secret_);
  EXPECT_EQ(seen_->state_writes, 1);

  // Ready: what the gate reported is what the host now shows, and the LAN
  // port it chose is the one later launches ask for.
  const auto status = status_file();
  EXPECT_TRUE(companion_->running());
  EXPECT_EQ(companion_->host_key(), status["hostKey"].get<std::string>());
  EXPECT_EQ(companion_->overlay_address(), status["overlayAddress"].get<std::string>());
  EXPECT_EQ(companion_->lan_port(), port_of(status["lanAddress"].get<std::string>()));
  EXPECT_NE(companion_->lan_port(), 0);
  EXPECT_EQ(companion_->app_port(), host.port());
}

TEST_F(CompanionTest, ConnectionsThroughTheGateReachTheHostBehindTheHeader) {
  make(0);
  const Socket host = Socket::listener();
  ASSERT_TRUE(companion_->start(host.port()));

  const Socket device = Socket::connect_to(companion_->lan_port());
  const std::string request = "GET /files HTTP/1.1\r\nHost: x\r\n\r\n";
  device.send(request);
  const Socket forwarded = host.accept();
  ASSERT_GE(forwarded.fd(), 0);
  const std::string received = forwarded.read_until("\r\n\r\n");

  const auto scan = gate::scan_header_line(received);
  ASSERT_EQ(scan.state, gate::HeaderScan::State::complete) << received;
  const auto identity = gate::parse_gate_header(received.substr(0, scan.length), secret_);
  ASSERT_TRUE(identity) << received;
  EXPECT_EQ(identity->via, "lan");
  EXPECT_TRUE(identity->key.starts_with("SHA256:"));
  EXPECT_EQ(received.substr(scan.length), request);

  // Whatever the host answers goes back to the device.
  forwarded.send("HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(device.read_until("\r\n\r\n"), "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST_F(CompanionTest, SupervisorRestartsAStoppedGateThenBacksOffWhileItCannot) {
  make(0);
  const Socket host = Socket::listener();
  ASSERT_TRUE(companion_->start(host.port()));
  companion_->set_ready(true);
  companion_->supervise();
  ASSERT_TRUE(naps_->wait_for_first());

  // A running gate is left alone.
  ASSERT_TRUE(naps_->pass(1));
  EXPECT_TRUE(seen_->reported().empty());

  // Killed from outside: started again, on the overlay address the first
  // gate reported, so the overlay node's target stays put.
  const int first = launch_record()["pid"];
  const std::string overlay = *companion_->overlay_address();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_until_ended(first));
  ASSERT_TRUE(naps_->pass(1));
  EXPECT_EQ(seen_->reported(),
            (std::vector<std::string>{"Quorvane's gate stopped; starting it again.\n"}));
  const auto second = launch_record();
  EXPECT_NE(second["pid"], first);
  EXPECT_EQ(second["arguments"][6], overlay);
  EXPECT_EQ(second["arguments"][4], "0.0.0.0:" + std::to_string(companion_->lan_port()));
  EXPECT_TRUE(companion_->running());
  EXPECT_TRUE(companion_->ready());
  EXPECT_EQ(seen_->broadcasts, 1);

  // Gone and not to be found: every attempt fails and the pause doubles up
  // to a minute; once the gate is back it is started and the pause is 2 s
  // again.
  use_executable(dir_ / "missing");
  ASSERT_EQ(::kill(second["pid"].get<int>(), SIGKILL), 0);
  ASSERT_TRUE(wait_until_ended(second["pid"].get<int>()));
  ASSERT_TRUE(naps_->pass(6));
  EXPECT_FALSE(companion_->ready());
  EXPECT_FALSE(companion_->running());
  EXPECT_EQ(seen_->reported().back(),
            "Quorvane could not restart its gate: The Quorvane gate is missing from this build.\n");
  use_executable(stand_in_gate);
  ASSERT_TRUE(naps_->pass(1));
  EXPECT_TRUE(companion_->running());
  EXPECT_TRUE(companion_->ready());
  EXPECT_EQ(naps_->seconds(), (std::vector<long>{2, 2, 2, 4, 8, 16, 32, 60, 60, 2}));
  EXPECT_EQ(seen_->broadcasts, 8);
  EXPECT_EQ(seen_->reported().size(), 1u + 2 * 6 + 1);
}

TEST_F(CompanionTest, WithoutALoopbackPortTheSupervisorNeverRelaunches) {
  make(0);
  ASSERT_TRUE(companion_->start(0));
  EXPECT_EQ(launch_record()["arguments"][8], "127.0.0.1:0");
  companion_->supervise();
  ASSERT_TRUE(naps_->wait_for_first());
  const int pid = launch_record()["pid"];
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until_ended(pid));
  ASSERT_TRUE(naps_->pass(3));
  EXPECT_TRUE(seen_->reported().empty());
  EXPECT_FALSE(companion_->running());
  EXPECT_EQ(naps_->seconds(), (std::vector<long>{2, 2, 2, 2}));
}

TEST_F(CompanionTest, StopLetsTheGateGo) {
  make(0);
  ASSERT_TRUE(companion_->start(Socket::listener().port()));
  const int pid = launch_record()["pid"];
  ASSERT_TRUE(process_exists(pid));
  companion_->stop();
  EXPECT_FALSE(process_exists(pid));
  EXPECT_FALSE(companion_->running());
  EXPECT_EQ(companion_->host_key(), std::nullopt);
}

// Launches that fail, each with the message the user is shown.
TEST_F(CompanionTest, LaunchFailuresSayWhy) {
  struct Case {
    std::string name;
    std::optional<std::string> script;  // none: no such file
    std::string error;
  };
  const std::vector<Case> cases{
      {"missing", std::nullopt, "The Quorvane gate is missing from this build."},
      {"exits", "exit 1",
       "The gate could not listen on port 4321. Another Quorvane instance may already be running "
       "in the tray."},
  };
  for (const auto& c : cases) {
    make(4321);
    use_executable(c.script ? script(c.name, *c.script) : dir_ / c.name);
    auto launched = companion_->start(7);
    ASSERT_FALSE(launched) << c.name;
    EXPECT_EQ(launched.error(), c.error) << c.name;
    EXPECT_FALSE(companion_->running()) << c.name;
  }

  // A program that cannot be run, and a state directory that cannot be made.
  make(4321);
  const fs::path plain = dir_ / "plain";
  std::ofstream(plain) << "not a program\n";
  use_executable(plain);
  auto launched = companion_->start(7);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "could not start the gate " + plain.string() + ": Permission denied");

  use_executable(stand_in_gate);
  {
    std::lock_guard lock(seen_->mutex);
    seen_->state_dir = base::Result<fs::path>(plain / "gate");
  }
  launched = companion_->start(7);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(),
            "could not create " + (plain / "gate").string() + ": Not a directory");
}

TEST_F(CompanionTest, AGateThatNeverReportsAHostKeyIsKilledAfterTheDeadline) {
  make(4321);
  // A status left by an earlier run must not pass for this gate's.
  fs::create_directories(state_);
  std::ofstream(state_ / "status.json") << R"({"hostKey":"SHA256:stale"})";
  use_executable(script("silent", R"(echo $$ > "$3/pid"
printf '{"hostKey":"","lanAddress":"0.0.0.0:9"}' > "$3/status.json"
exec sleep 600)"));

  auto launch = std::async(std::launch::async, [&] { return companion_->start(7); });
  // The clock moves on only once the gate has written its empty status.
  for (int i = 0;
       i < 12'000 && read_text(state_ / "status.json").find(R"("")") == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(launch.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  *elapsed_ms_ = 10'001;
  auto launched = launch.get();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "The gate did not start.");
  EXPECT_FALSE(process_exists(std::stoi(read_text(state_ / "pid"))));
  EXPECT_EQ(companion_->lan_port(), 4321);
  EXPECT_EQ(companion_->host_key(), std::nullopt);
}

TEST_F(CompanionTest, AStatusWithoutPortOrOverlayAddressLeavesTheDefaults) {
  make(4321);
  use_executable(script("odd", R"(printf '%s\n' "$@" > "$3/args"
printf '{"hostKey":"SHA256:k","lanAddress":"0.0.0.0:x"}' > "$3/status.json"
exec sleep 600)"));
  ASSERT_TRUE(companion_->start(7));
  EXPECT_EQ(companion_->lan_port(), 4321);
  EXPECT_EQ(companion_->overlay_address(), std::nullopt);
  EXPECT_EQ(companion_->host_key(), "SHA256:k");

  // The next gate listens where the first was asked to, not on an empty
  // overlay address.
  ASSERT_TRUE(companion_->start(7));
  EXPECT_EQ(read_text(state_ / "args"),
            "--gate\n--state-dir\n" + state_.string() +
                "\n--lan-listen\n0.0.0.0:4321\n--overlay-listen\n127.0.0.1:0\n--app-address\n"
                "127.0.0.1:7\n--exit-with-parent\n");
}

}  // namespace
}  // namespace gate_companion_test
