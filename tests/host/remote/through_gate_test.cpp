// Remote access behind the project's stand-in gate, launched the way the
// host launches its gate: devices reach the loopback listener only through
// it, and every connection it forwards arrives behind a header the
// listener accepts.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <filesystem>
#include <memory>
#include <thread>

#include "host/gate_companion/companion.hpp"
#include "host/remote/recording_host.hpp"
#include "host/remote/start.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

const fs::path stand_in_gate = fs::path(QUORVANE_SOURCE_DIR) / "tests/peers/stand_in_gate.py";

// A recording host whose gate is a real one, run by the companion.
class GatedHost final : public remote_test::RecordingHost {
 public:
  explicit GatedHost(const fs::path& state_dir) {
    gate_companion::CompanionCalls calls;
    calls.find_executable = [] { return std::optional<fs::path>(stand_in_gate); };
    calls.state_dir = [state_dir] { return base::Result<fs::path>(state_dir); };
    calls.report = [](std::string_view) {};
    calls.now = [] { return std::chrono::steady_clock::now(); };
    calls.sleep = [](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); };
    calls.poll_pause = calls.sleep;
    gate_ = std::make_shared<gate_companion::Companion>(std::string(remote_test::secret), 0,
                                                        std::move(calls));
  }
  ~GatedHost() override { gate_->stop(); }

  base::Result<void> start_gate(std::uint16_t app_port) override {
    (void)RecordingHost::start_gate(app_port);
    return gate_->start(app_port);
  }
  std::uint16_t lan_port() const { return gate_->lan_port(); }

 private:
  std::shared_ptr<gate_companion::Companion> gate_;
};

// Everything the peer sends until it closes (or the stream fails).
std::string read_to_end(tcp::socket& socket) {
  std::string got;
  boost::system::error_code error;
  asio::read(socket, asio::dynamic_buffer(got), error);
  return got;
}

TEST(ThroughTheGate, DevicesReachTheListenerBehindTheGatesHeader) {
  const test_support::TempDir dir("through-gate");
  auto host = std::make_shared<GatedHost>(dir / "gate");
  remote::start(host);
  ASSERT_TRUE(host->gate_ready());
  ASSERT_NE(host->lan_port(), 0);
  const tcp::endpoint gate(asio::ip::address_v4::loopback(), host->lan_port());
  asio::io_context io;

  // A WebSocket: registered, and its messages arrive in order.
  {
    boost::beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(gate);
    ws.handshake("127.0.0.1", "/ws");
    ASSERT_TRUE(host->wait_for("add"));
    ws.write(asio::buffer(std::string_view("one")));
    ws.write(asio::buffer(std::string_view("two")));
    ASSERT_TRUE(host->wait_for("raw ", 2));
    ws.close(boost::beast::websocket::close_code::normal);
    ASSERT_TRUE(host->wait_for("remove"));
    EXPECT_EQ(host->calls(), (std::vector<std::string>{"add", "raw one", "raw two", "remove"}));
  }

  // Plain requests go to the file server for the paired device; a device
  // that comes to pair is refused before it.
  const std::string get = "GET /files/a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    const std::size_t before = host->count("files");
    tcp::socket socket(io);
    socket.connect(gate);
    asio::write(socket, asio::buffer(get));
    EXPECT_EQ(read_to_end(socket), "HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_TRUE(host->wait_for("files", before + 1));
    EXPECT_EQ(host->calls().back(), "files device-1 blocking " + get);
  }
  {
    const std::size_t before = host->count("files");
    tcp::socket socket(io);
    socket.connect(gate);
    asio::write(socket, asio::buffer(
                            "GATE-IDENTITY {\"key\":\"SHA256:pairing\",\"pairing\":true}\n" + get));
    EXPECT_TRUE(read_to_end(socket).starts_with("HTTP/1.1 403 Forbidden\r\n"));
    EXPECT_EQ(host->count("files"), before);
  }
}

}  // namespace
