// Test helper: a small HTTP/1.1 server on 127.0.0.1, with or without TLS,
// that answers each path with a fixed reply (or a broken one) and closes the
// connection. It stands in for the update server; tests never reach another.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace updater_test {

struct Reply {
  int status = 200;
  std::string body;
  // The body is read from this file when set (large archives).
  std::filesystem::path body_file;
  // Content-Length to state; none for a body that ends when the connection
  // closes. Defaults to the body's real length.
  std::optional<std::uint64_t> stated_length;
  bool state_length = true;
  // Send only this many body bytes, then drop the connection.
  std::optional<std::uint64_t> cut_after;
};

// A whole reply with a stated length.
inline Reply reply(int status, std::string body) {
  Reply made;
  made.status = status;
  made.body = std::move(body);
  return made;
}

// A reply whose body stops after `sent` of its stated bytes.
inline Reply cut_reply(int status, std::string body, std::uint64_t sent) {
  Reply made = reply(status, std::move(body));
  made.cut_after = sent;
  return made;
}

// A self-signed certificate for 127.0.0.1, written as PEM files: the
// certificate doubles as the trust anchor the client is given.
struct TlsIdentity {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  static TlsIdentity make(const std::filesystem::path& folder);
};

class HttpDouble {
 public:
  // Plain HTTP without an identity, HTTPS with one.
  explicit HttpDouble(std::optional<TlsIdentity> tls = std::nullopt);
  ~HttpDouble();
  HttpDouble(const HttpDouble&) = delete;
  HttpDouble& operator=(const HttpDouble&) = delete;

  void serve(const std::string& path, Reply reply);
  // "http://127.0.0.1:<port><path>" or "https://...".
  std::string url(const std::string& path) const;
  // The request heads received, in order.
  std::vector<std::string> requests() const;

 private:
  void run();
  void answer(int fd);

  std::optional<TlsIdentity> tls_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace updater_test
