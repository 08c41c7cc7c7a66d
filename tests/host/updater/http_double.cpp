// The update server double: one thread, one connection at a time.
#include "http_double.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace updater_test {

namespace {

// Throws instead of using a test assertion, because it also runs in a constructor and in a
// function that returns a value.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Writes through TLS or the plain socket; false once the peer is gone.
struct Channel {
  // Neither handle is owned here: answer() frees the TLS object and run() closes the descriptor. A
  // null ssl selects the plain socket.
  int fd;
  SSL* ssl;
  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      // One call may take only part of the data, hence the loop. MSG_NOSIGNAL covers only the
      // plain send; SSL_write has no such flag and relies on SIGPIPE being ignored by the
      // constructor.
      int n = ssl != nullptr ? SSL_write(ssl, data, static_cast<int>(size))
                             : static_cast<int>(::send(fd, data, size, MSG_NOSIGNAL));
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  int read(char* data, std::size_t size) {
    return ssl != nullptr ? SSL_read(ssl, data, static_cast<int>(size))
                          : static_cast<int>(::recv(fd, data, size, 0));
  }
};

}  // namespace

TlsIdentity TlsIdentity::make(const std::filesystem::path& folder) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(key != nullptr, "key");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the first version that allows the
  // extensions added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past tolerates small clock differences; the end lies one day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name and the key signs itself, so a client can be given this
  // one file as its root.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Clients match an IP address against the subject alternative name, so the common name alone
  // would not do.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // The signature covers all fields set above, so any change to the certificate must come before
  // this line.
  check(X509_sign(cert, key, EVP_sha256()) > 0, "sign");
  TlsIdentity identity{folder / "double-cert.pem", folder / "double-key.pem"};
  FILE* out = std::fopen(identity.cert_file.c_str(), "w");
  check(out != nullptr && PEM_write_X509(out, cert) == 1, "write cert");
  std::fclose(out);
  out = std::fopen(identity.key_file.c_str(), "w");
  check(
      out != nullptr && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "write key");
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return identity;
}

HttpDouble::HttpDouble(std::optional<TlsIdentity> tls) : tls_(std::move(tls)) {
  // A client that stops reading must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls_) {
    context_ = SSL_CTX_new(TLS_server_method());
    check(context_ != nullptr, "ssl context");
    check(SSL_CTX_use_certificate_file(context_, tls_->cert_file.c_str(), SSL_FILETYPE_PEM) == 1,
          "certificate");
    check(SSL_CTX_use_PrivateKey_file(context_, tls_->key_file.c_str(), SSL_FILETYPE_PEM) == 1,
          "private key");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listener_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one, and getsockname below finds out
  // which.
  check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  check(::listen(listener_, 16) == 0, "listen");
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // The thread starts last because run() uses the listener and the TLS context at once. Clients
  // may connect even earlier, since listen() already queues them.
  thread_ = std::thread([this] { run(); });
}

HttpDouble::~HttpDouble() {
  // The flag is set before the shutdown wakes accept4, so run() finds it and returns. The listener
  // is closed only after the join, so its number cannot be reused while the thread still uses it.
  // A reply in progress is finished first.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  if (context_ != nullptr) SSL_CTX_free(context_);
}

void HttpDouble::serve(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::string HttpDouble::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpDouble::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, as the server thread may append at any moment.
  return requests_;
}

void HttpDouble::run() {
  while (!stopping_) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    answer(fd);
    ::close(fd);
  }
}

void HttpDouble::answer(int fd) {
  SSL* ssl = nullptr;
  if (context_ != nullptr) {
    ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate ends here, and its attempt never appears in
    // requests().
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
  }
  Channel channel{fd, ssl};
  std::string head;
  char buffer[4096];
  // Reads up to the blank line that ends the headers; a request body is not waited for. The size
  // bound stops a peer that never sends that line.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = channel.read(buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  std::string path;
  if (auto space = head.find(' '); space != std::string::npos) {
    // In "GET /latest.json HTTP/1.1" the spaces are at 3 and 16, so 12 characters are taken from
    // position 4.
    path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
  }
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before anything is sent, so a client that has its answer will find
    // it in requests(). The reply is copied under the same lock, so serve() can replace it during
    // the sending.
    requests_.push_back(head);
    if (auto found = replies_.find(path); found != replies_.end()) {
      reply = found->second;
    } else {
      reply.status = 404;
      reply.body = "not here";
    }
  }
  // A file's body goes out as it is read, a piece at a time: the archive of
  // a sanitizer build is hundreds of megabytes.
  std::ifstream file;
  std::uint64_t body_size = reply.body.size();
  if (!reply.body_file.empty()) {
    file.open(reply.body_file, std::ios::binary);
    std::error_code error;
    body_size = std::filesystem::file_size(reply.body_file, error);
    if (error) body_size = 0;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Reply\r\nConnection: close\r\n";
  // Without a stated length, the client can tell the end of the body only by the connection
  // closing.
  if (reply.state_length) {
    out += "Content-Length: " + std::to_string(reply.stated_length.value_or(body_size)) + "\r\n";
  }
  out += "\r\n";
  std::uint64_t left = body_size;
  // Only the bytes sent are cut, not the length announced: a body of 600 with cut_after 100 still
  // says 600 unless stated_length overrides it.
  if (reply.cut_after && *reply.cut_after < left) left = *reply.cut_after;
  bool sent = channel.write(out.data(), out.size());
  if (reply.body_file.empty()) {
    sent = sent && channel.write(reply.body.data(), static_cast<std::size_t>(left));
  } else {
    std::string piece(1 << 20, '\0');
    while (sent && left > 0) {
      file.read(piece.data(),
                static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), left)));
      const auto got = static_cast<std::size_t>(file.gcount());
      // Stops if the file turns out shorter than measured, as left would otherwise never reach
      // zero.
      if (got == 0) break;
      sent = channel.write(piece.data(), got);
      left -= got;
    }
  }
  // A reply sent whole ends in an orderly TLS close; a cut one just drops.
  if (ssl != nullptr) {
    if (sent && !reply.cut_after) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

}  // namespace updater_test
