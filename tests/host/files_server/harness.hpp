// What the file server tests share: a loopback TCP connection whose server
// end goes to files_server::serve on a thread of its own while the test
// writes a raw request and reads the raw answer, recording stand-ins for
// the core, and a private folder tree.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/files/fixture.hpp"
#include "host/files_server/serve.hpp"

namespace files_server_test {

namespace fs = std::filesystem;
using platform::posix::UniqueFd;

struct RecordingNotices : files_server::NoticeAccess {
  std::vector<models::PendingNoticeSummary> queued;
  std::vector<std::string> cleared_ids;
  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> ids;

  std::vector<models::PendingNoticeSummary> pending(const std::string& device) override {
    calls.push_back("pending " + device);
    return queued;
  }
  void ack(const std::string& device, const std::vector<std::string>& notice_ids) override {
    calls.push_back("ack " + device);
    ids.push_back(notice_ids);
  }
  std::vector<std::string> cleared(const std::string& device) override {
    calls.push_back("cleared " + device);
    return cleared_ids;
  }
  void disable_ports(const std::string& device, const std::vector<std::string>& bridges) override {
    calls.push_back("disable_ports " + device);
    ids.push_back(bridges);
  }
};

struct RecordingImages : files_server::PastedImages {
  std::vector<std::string> images;
  files_server::PasteOutcome outcome;
  files_server::PasteOutcome to_clipboard(std::string image) override {
    images.push_back(std::move(image));
    return outcome;
  }
};

// A connected loopback TCP pair: `client` for the test, `server` for serve.
struct LoopbackPair {
  UniqueFd client;
  UniqueFd server;

  LoopbackPair() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
};

struct Reply {
  std::string bytes;
  // The connection ended with a reset rather than a clean end.
  bool reset = false;
};

inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

inline Reply read_to_end(int fd) {
  Reply reply;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reply.reset = errno == ECONNRESET;
      return reply;
    }
    if (got == 0) return reply;
    reply.bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

struct Exchange {
  std::optional<std::string> device = std::string("device-1");
  files_server::Limits limits;
  RecordingNotices notices;
  RecordingImages images;
  // Close the client's sending side once the request is written.
  bool end_request = false;

  // Sends `request` and returns everything the server answered.
  Reply run(const std::string& request) {
    LoopbackPair pair;
    std::thread server([&, socket = std::move(pair.server)]() mutable {
      files_server::serve(std::move(socket), device, notices, images, limits);
    });
    std::thread writer([&] {
      write_all(pair.client.get(), request);
      if (end_request) ::shutdown(pair.client.get(), SHUT_WR);
    });
    Reply reply = read_to_end(pair.client.get());
    writer.join();
    server.join();
    return reply;
  }
};

// The head of an answer (through the empty line) and its body.
inline std::string head_of(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? reply : reply.substr(0, end + 4);
}
inline std::string body_of(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

inline constexpr std::string_view shared =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: content-type, range\r\n"
    "Access-Control-Expose-Headers: content-length, content-range, accept-ranges\r\n"
    "Access-Control-Max-Age: 600\r\n"
    "Connection: close\r\n";

inline std::string text_reply(std::string_view status, std::string_view body = {}) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(shared) + "\r\n" + std::string(body);
}

using files_test::read_file;
using files_test::write_file;

// A private folder, removed with everything in it.
class TempFolder : public store_test::TempDir {
 public:
  fs::path operator/(const std::string& name) const { return path() / name; }
};

// A query value with every byte but letters and digits percent-encoded.
inline std::string escaped(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      out.push_back(c);
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

}  // namespace files_server_test
