// Remote access end to end on 127.0.0.1: the listener that `remote::start`
// opens, driven the way the gate drives it (a header line, then the
// device's bytes), with a real WebSocket client, against a recording host.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/gate/header.hpp"
#include "host/remote/inflate.hpp"
#include "host/remote/listener.hpp"
#include "host/remote/recording_host.hpp"
#include "host/remote/start.hpp"
#include "host/remote/websocket.hpp"
#include "shared/base64/base64.hpp"
#include "shared/codec/codec.hpp"
#include "shared/debug/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using remote_test::RecordingHost;

std::string header_line(std::string_view secret = remote_test::secret, bool pairing = false) {
  gate::GateIdentity identity;
  identity.key = "SHA256:abcdefghijklmnop";
  identity.via = "lan";
  identity.pairing = pairing;
  return codec::to_text(gate::GateHeader{1, std::string(secret), identity}) + "\n";
}

// Shuts a socket down if the test has not finished with it in time, so that
// no blocking call of the test can hang it.
class Watchdog {
 public:
  explicit Watchdog(int fd)
      : thread_([this, fd] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, remote_test::patience, [this] { return done_; })) {
            ::shutdown(fd, SHUT_RDWR);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

std::shared_ptr<RecordingHost> started_host() {
  auto host = std::make_shared<RecordingHost>();
  remote::start(host);
  return host;
}

// A plain TCP connection, as the gate opens it.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    watchdog_.emplace(fd_);
  }
  ~RawClient() {
    watchdog_.reset();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }
  void end_writing() { ::shutdown(fd_, SHUT_WR); }
  // Everything the server sends until it closes.
  std::string read_to_end() {
    std::string got;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return got;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  std::optional<Watchdog> watchdog_;
};

// The device's side: a WebSocket client behind the gate's header line.
class WsClient {
 public:
  struct Message {
    bool binary = false;
    std::string payload;
  };

  // Connects, writes the header (in two pieces when `split`) and opens the
  // WebSocket at `target`.
  WsClient(std::uint16_t port, const std::string& target, bool split = false) {
    beast::error_code error;
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (error) return;
    watchdog_.emplace(ws_.next_layer().native_handle());
    ws_.next_layer().set_option(tcp::no_delay(true));
    const std::string header = header_line();
    if (split) {
      asio::write(ws_.next_layer(), asio::buffer(header.substr(0, 20)), error);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      asio::write(ws_.next_layer(), asio::buffer(header.substr(20)), error);
    } else {
      asio::write(ws_.next_layer(), asio::buffer(header), error);
    }
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake("127.0.0.1", target, error);
    open_ = !error;
  }
  ~WsClient() { watchdog_.reset(); }

  bool open() const { return open_; }
  bool send_text(std::string_view text) { return send(text, false); }
  bool send_binary(std::string_view bytes) { return send(bytes, true); }
  std::optional<Message> read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    last_error_ = error;
    if (error) return std::nullopt;
    return Message{ws_.got_binary(), beast::buffers_to_string(buffer.data())};
  }
  beast::error_code last_error() const { return last_error_; }
  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }
  tcp::socket& socket() { return ws_.next_layer(); }

 private:
  bool send(std::string_view bytes, bool binary) {
    beast::error_code error;
    ws_.binary(binary);
    ws_.write(asio::buffer(bytes), error);
    return !error;
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::optional<Watchdog> watchdog_;
  bool open_ = false;
  beast::error_code last_error_;
};

std::string json_of_length(std::size_t length) {
  std::string text = R"({"type":"session.output","data":")";
  while (text.size() < length - 2) text += "\\u001b[1;32mok\\u001b[0m ";
  text.resize(length - 2);
  return text + "\"}";
}

TEST(RemoteStart, ListensOnLoopbackAndLaunchesTheGateWithItsPort) {
  auto host = started_host();
  EXPECT_NE(host->port(), 0);
  EXPECT_TRUE(host->gate_ready());
}

TEST(RemoteConnection, SignInMessagesAndCompressionBothWays) {
  auto host = started_host();
  const std::string sign_in = R"({"type":"auth","deviceId":"d1","token":"secret"})";
  WsClient client(host->port(), "/ws?auth=" + base64::encode_url(sign_in) + "&z=deflate", true);
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(host->wait_for("sign-in"));
  const std::string id = host->client_id();
  EXPECT_TRUE(id.starts_with("direct-")) << id;
  EXPECT_EQ(id.size(), 7u + 36u) << id;

  // From the device: texts in order, a UTF-8 Binary message handled like a
  // text, one that is not UTF-8 dropped.
  for (std::string_view text : {"one", "two", "three"}) ASSERT_TRUE(client.send_text(text));
  ASSERT_TRUE(client.send_binary(R"({"type":"ping"})"));
  ASSERT_TRUE(client.send_binary("\xff\xfe"));
  ASSERT_TRUE(client.send_text("five"));
  ASSERT_TRUE(host->wait_for("raw ", 5));

  // To the device, in queue order: large texts compressed as Binary.
  const std::string below = json_of_length(2047);
  const std::string at = json_of_length(2048);
  const std::string large = json_of_length(300000);
  auto sink = host->sink();
  for (const std::string& text : {std::string("a"), below, at, large, std::string("b")}) {
    ASSERT_TRUE(sink.send(text));
  }
  auto first = client.read();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->binary);
  EXPECT_EQ(first->payload, "a");
  auto second = client.read();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->binary);
  EXPECT_EQ(second->payload, below);
  for (const std::string* expected : {&at, &large}) {
    auto compressed = client.read();
    ASSERT_TRUE(compressed);
    EXPECT_TRUE(compressed->binary);
    EXPECT_LT(compressed->payload.size(), expected->size());
    EXPECT_EQ(remote_test::raw_inflate(compressed->payload), *expected);
  }
  auto last = client.read();
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->binary);
  EXPECT_EQ(last->payload, "b");

  client.close();
  ASSERT_TRUE(host->wait_for("remove"));
  EXPECT_EQ(host->calls(), (std::vector<std::string>{
                               "add", "sign-in " + sign_in, "raw one", "raw two", "raw three",
                               R"(raw {"type":"ping"})", "raw five", "remove"}));
  // The sink outlives the connection harmlessly.
  EXPECT_FALSE(sink.send("late"));
}

TEST(RemoteConnection, WithoutTheDeflateChoiceEverythingIsText) {
  auto host = started_host();
  // "Z=deflate" is not the choice, and "auth=" with "+" is not a sign-in.
  WsClient client(host->port(), "/?Z=deflate&auth=YT8+");
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(host->wait_for("add"));
  const std::string large = json_of_length(100000);
  ASSERT_TRUE(host->sink().send(large));
  auto message = client.read();
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->binary);
  EXPECT_EQ(message->payload, large);
  // The connection stays open without a sign-in.
  ASSERT_TRUE(client.send_text("still here"));
  ASSERT_TRUE(host->wait_for("raw still here"));
  client.close();
  ASSERT_TRUE(host->wait_for("remove"));
  EXPECT_EQ(host->count("sign-in"), 0u);
  EXPECT_EQ(host->count("remove"), 1u);
}

TEST(RemoteConnection, TheCloseSignalSendsWhatIsQueuedThenCloses) {
  auto host = started_host();
  WsClient client(host->port(), "/");
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(host->wait_for("add"));
  auto sink = host->sink();
  for (std::string_view text : {"first", "second", "third"})
    ASSERT_TRUE(sink.send(std::string(text)));
  ASSERT_TRUE(host->close_signal().raise());
  for (std::string_view expected : {"first", "second", "third"}) {
    auto message = client.read();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->payload, expected);
  }
  EXPECT_FALSE(client.read());
  EXPECT_EQ(client.last_error(), websocket::error::closed);
  ASSERT_TRUE(host->wait_for("remove"));
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"add", "remove"}));
}

TEST(RemoteConnection, AMessageOverTheLimitEndsTheConnection) {
  auto host = started_host();
  WsClient client(host->port(), "/");
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(host->wait_for("add"));
  const std::string largest(remote::detail::inbound_message_limit, 'x');
  ASSERT_TRUE(client.send_text(largest));
  ASSERT_TRUE(host->wait_for("raw "));
  EXPECT_EQ(host->calls().back().size(), 4 + largest.size());
  client.send_text(largest + "x");  // may fail part-way: the host hangs up
  EXPECT_FALSE(client.read());
  ASSERT_TRUE(host->wait_for("remove"));
  EXPECT_EQ(host->count("raw "), 1u);
  EXPECT_EQ(host->count("remove"), 1u);
}

// A frame announcing more than the frame bound ends the connection on its
// header alone: the host does not wait for, or hold, its payload, nor for
// the client to close its side (the client here never does; its watchdog
// would end it only after the whole patience).
TEST(RemoteConnection, AFrameOverTheFrameLimitEndsTheConnectionOnItsHeader) {
  auto host = started_host();
  WsClient client(host->port(), "/");
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(host->wait_for("add"));
  const std::uint64_t length = remote::detail::inbound_frame_limit + 1;
  std::vector<unsigned char> header{0x81, 0x80 | 127};
  for (int shift = 56; shift >= 0; shift -= 8) {
    header.push_back(static_cast<unsigned char>(length >> shift));
  }
  for (unsigned char mask : {1, 2, 3, 4}) header.push_back(mask);
  beast::error_code error;
  asio::write(client.socket(), asio::buffer(header), error);
  ASSERT_FALSE(error);
  ASSERT_TRUE(host->wait_for("remove", 1, remote_test::patience / 2));
  EXPECT_EQ(host->count("raw "), 0u);
}

TEST(RemoteConnection, AClientThatVanishesMidMessageIsRemovedOnce) {
  auto host = started_host();
  WsClient client(host->port(), "/");
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(host->wait_for("add"));
  // A masked text frame announcing 100 bytes, with only 4 of them sent.
  const unsigned char partial[] = {0x81, 0x80 | 100, 1, 2, 3, 4, 'a', 'b', 'c', 'd'};
  beast::error_code error;
  asio::write(client.socket(), asio::buffer(partial), error);
  ASSERT_FALSE(error);
  linger abrupt{1, 0};  // a reset, not an orderly end
  ::setsockopt(client.socket().native_handle(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  client.socket().close(error);
  ASSERT_TRUE(host->wait_for("remove"));
  // Queueing after the end is refused and changes nothing.
  EXPECT_FALSE(host->sink().send("late"));
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"add", "remove"}));
}

TEST(RemoteConnection, AClientThatStopsReadingIsCutOffWhenItsQueueOverflows) {
  auto host = started_host();
  WsClient client(host->port(), "/");
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(host->wait_for("add"));
  // The client reads nothing from here on: the host's write of the first
  // texts fills the socket's buffers and stays in flight.
  const std::string text = json_of_length(1024 * 1024);
  const std::size_t most = remote::ClientChannel::queued_bytes_limit / text.size() + 256;
  auto sink = host->sink();
  std::size_t sent = 0;
  while (sent < most && sink.send(text)) ++sent;
  ASSERT_LT(sent, most) << "the queue never overflowed";
  // Cut off well before the client's watchdog would end it, with no read
  // from the client in between.
  EXPECT_TRUE(host->wait_for("remove", 1, remote_test::patience / 2));
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"add", "remove"}));
}

// The sync-debug timing lines, in a private temporary folder.
TEST(RemoteConnection, TimingLinesWhileTheSyncLogIsOn) {
  test_support::TempDir folder("remote-timing");
  std::optional<test_support::ScopedEnv> tmpdir(std::in_place, "TMPDIR", folder.path().string());
  const bool was_on = debug::sync_debug();
  debug::set_sync_debug(true);

  auto host = started_host();
  std::string id;
  {
    WsClient client(host->port(), "/");
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(host->wait_for("add"));
    id = host->client_id();
    ASSERT_TRUE(client.send_text(R"({"type":"auth","token":"t"})"));
    ASSERT_TRUE(client.send_text(R"({"type":"session.input","data":"x"})"));
    ASSERT_TRUE(host->wait_for("raw ", 2));
    ASSERT_TRUE(host->sink().send(R"({"type":"auth.accepted"})"));
    ASSERT_TRUE(host->sink().send(R"({"type":"session.output","data":"x"})"));
    ASSERT_TRUE(client.read());
    ASSERT_TRUE(client.read());
    client.close();
    ASSERT_TRUE(host->wait_for("remove"));
  }

  debug::set_sync_debug(was_on);
  tmpdir.reset();
  std::ifstream file(folder.path() / "quorvane-sync.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line.substr(line.find("] ") + 2));
  }
  const std::vector<std::string> expected_starts = {
      "(t=host-rt) open client=" + id + " key=SHA256:abcdefghijklmnop via=lan handshake_ms=",
      "(t=host-rt) recv client=" + id + " kind=auth since_open_ms=",
      "(t=host-rt) sent client=" + id + " kind=auth.accepted bytes=24 wire=24 write_ms=",
      "(t=host-rt) closed client=" + id + " after_ms=",
  };
  ASSERT_EQ(lines.size(), expected_starts.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(expected_starts[i])) << lines[i];
  }
}

TEST(RemoteConnection, RefusedHeadersAreDroppedSilently) {
  auto host = started_host();
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::string not_utf8 = header_line();
  not_utf8.insert(not_utf8.find("lan"), "\xff");
  std::string version_2 = header_line();
  version_2.replace(version_2.find("\"v\":1"), 5, "\"v\":2");
  const std::string cases[] = {
      upgrade,                                    // no header at all
      header_line("another-secret") + upgrade,    // wrong secret
      header_line("") + upgrade,                  // empty secret
      version_2 + upgrade,                        // unknown version
      not_utf8 + upgrade,                         // not UTF-8
      "\n" + upgrade,                             // empty line
      std::string(gate::header_line_limit, '{'),  // no line feed within the bound
  };
  for (const std::string& bytes : cases) {
    RawClient client(host->port());
    ASSERT_TRUE(client.connected());
    client.write(bytes);
    EXPECT_EQ(client.read_to_end(), "") << bytes;
  }
  EXPECT_EQ(host->calls(), std::vector<std::string>{});
}

// The handshake's answers as bytes on the wire: an upgrade that is accepted
// (after a "100 Continue" when the request expects one) keeps the connection
// open; one that is refused gets its reason and is closed.
TEST(RemoteConnection, TheHandshakeAnswersByteForByte) {
  const std::string server = std::string("Server: ") + BOOST_BEAST_VERSION_STRING + "\r\n";
  const std::string head = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string accepted =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" +
      server + "\r\n";
  const auto refused = [&](std::string_view status, std::string_view fields, websocket::error why) {
    const std::string body = beast::error_code(why).message();
    return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(fields) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + server + "\r\n" + body;
  };
  struct Case {
    std::string request;
    std::string answer;
    bool stays_open;
  };
  const Case cases[] = {
      {head + "Connection: Upgrade\r\n" + key + "Sec-WebSocket-Version: 13\r\n\r\n", accepted,
       true},
      {head + "Connection: keep-alive, Upgrade\r\nExpect: 100-continue\r\n" + key +
           "Sec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n" + accepted, true},
      {head + "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
       refused("400 Bad Request", "", websocket::error::no_sec_key), false},
      {head + "Connection: Upgrade\r\n" + key + "Sec-WebSocket-Version: 8\r\n\r\n",
       refused("426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n",
               websocket::error::bad_sec_version),
       false},
      {"POST /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           key + "Sec-WebSocket-Version: 13\r\n\r\n",
       refused("400 Bad Request", "", websocket::error::bad_method), false},
  };
  auto host = started_host();
  std::size_t opened = 0;
  for (const Case& c : cases) {
    RawClient client(host->port());
    ASSERT_TRUE(client.connected());
    client.write(header_line() + c.request);
    if (!c.stays_open) {
      EXPECT_EQ(client.read_to_end(), c.answer) << c.request;
      continue;
    }
    std::string got(c.answer.size(), '\0');
    std::size_t have = 0;
    while (have < got.size()) {
      const ssize_t n = ::read(client.fd(), got.data() + have, got.size() - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got.substr(0, have), c.answer) << c.request;
    ++opened;
    ASSERT_TRUE(host->wait_for("add", opened));
    client.end_writing();
    ASSERT_TRUE(host->wait_for("remove", opened));
  }
  EXPECT_EQ(host->count("add"), 2u);
  EXPECT_EQ(host->calls().size(), 4u);
}

TEST(RemoteConnection, AHeaderWithoutItsLineFeedIsDroppedAtTheDeadline) {
  auto host = started_host();
  RawClient client(host->port());
  ASSERT_TRUE(client.connected());
  const std::string header = header_line();
  client.write(header.substr(0, header.size() - 1));
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_EQ(host->calls(), std::vector<std::string>{});
}

TEST(RemoteConnection, PlainRequestsGoToTheFileServerWhole) {
  auto host = started_host();
  const std::string get = "GET /files/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string no_space = "GET / HTTP/1.1\r\nUpgrade:websocket\r\nConnection: Upgrade\r\n\r\n";
  struct Case {
    std::string bytes;
    bool end_stream;
    std::string expected;
  };
  const Case cases[] = {
      {header_line() + get, false, "files device-1 blocking " + get},
      {header_line() + no_space, false, "files device-1 blocking " + no_space},
      {header_line(), true, "files device-1 blocking "},  // the end of the stream at once
  };
  for (const Case& c : cases) {
    const std::size_t before = host->count("files");
    RawClient client(host->port());
    ASSERT_TRUE(client.connected());
    client.write(c.bytes);
    if (c.end_stream) client.end_writing();
    EXPECT_EQ(client.read_to_end(), "HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_TRUE(host->wait_for("files", before + 1));
    EXPECT_EQ(host->calls().back(), c.expected);
  }
  EXPECT_EQ(host->count("add"), 0u);
}

// A gate identity with no paired device is answered at once, without the
// file server and so without a thread of the blocking pool.
TEST(RemoteConnection, AnIdentityWithoutAPairedDeviceIsRefusedBeforeTheFileServer) {
  auto host = started_host();
  const std::string heads[] = {
      "GET /file?path=%2Fetc%2Fpasswd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /upload HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",  // a head that never ends
  };
  for (const std::string& head : heads) {
    RawClient client(host->port());
    ASSERT_TRUE(client.connected());
    client.write(header_line(remote_test::secret, true) + head);
    EXPECT_TRUE(client.read_to_end().starts_with("HTTP/1.1 403 Forbidden\r\n")) << head;
  }
  EXPECT_EQ(host->count("files"), 0u);
  EXPECT_EQ(host->count("held"), 0u);
}

// Past the bound of requests served at once, a paired device is told to
// come back; the requests in flight finish as usual.
TEST(RemoteConnection, FileRequestsPastTheBoundAreAnsweredBusy) {
  auto host = started_host();
  host->hold_files();
  const std::string get = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> served;
  for (std::size_t i = 0; i < remote::file_request_limit; ++i) {
    served.push_back(std::make_unique<RawClient>(host->port()));
    ASSERT_TRUE(served.back()->connected());
    served.back()->write(header_line() + get);
  }
  ASSERT_TRUE(host->wait_for("held", remote::file_request_limit));
  {
    RawClient busy(host->port());
    ASSERT_TRUE(busy.connected());
    busy.write(header_line() + get);
    EXPECT_TRUE(busy.read_to_end().starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
  }
  host->release_files();
  for (auto& client : served) EXPECT_EQ(client->read_to_end(), "HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(host->count("held"), remote::file_request_limit);
}

// Connections that say nothing hold a seat each until their deadline; one
// past the bound is closed at once, and the ones waiting are still served.
// "At once" is told by order: the first connection, whose deadline comes
// first, is still open when the one past the bound has ended. The first
// connects a second before the others, so that without the bound its
// deadline, not any of theirs, would end one first.
TEST(RemoteConnection, ConnectionsPastTheWaitingBoundAreClosedAtOnce) {
  auto host = started_host();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (std::size_t i = 0; i <= remote::header_wait_limit; ++i) {
    silent.push_back(std::make_unique<RawClient>(host->port()));
    ASSERT_TRUE(silent.back()->connected());
    if (i == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // The first to end is the one past the bound; the others wait for their
  // deadline, seconds away.
  std::vector<pollfd> fds;
  for (auto& client : silent) fds.push_back({client->fd(), POLLIN, 0});
  ASSERT_GT(::poll(fds.data(), fds.size(), 20'000), 0);
  std::size_t ended = 0;
  for (const pollfd& fd : fds) ended += fd.revents != 0 ? 1 : 0;
  EXPECT_EQ(ended, 1u);
  // Whether the first is still served then depends on how long the
  // connecting took, against its 5 s deadline: the order is what is judged.
  EXPECT_EQ(fds.front().revents, 0) << "the first one ended before the one past the bound";
}

// Another user's connection is closed before a byte of it is read, even
// with a valid header: only this user's gate has reason to connect.
TEST(RemoteConnection, AnotherUsersConnectionIsClosedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto host = started_host();
  const std::string request = header_line() + "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::uint16_t port = host->port();
  // The child makes only system calls: the parent has threads.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    const timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    ::_exit(got > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's request was answered";
  EXPECT_EQ(host->count("files"), 0u);
  // This user's connections are served as ever.
  RawClient own(port);
  ASSERT_TRUE(own.connected());
  own.write(request);
  EXPECT_EQ(own.read_to_end(), "HTTP/1.1 204 No Content\r\n\r\n");
}

}  // namespace
