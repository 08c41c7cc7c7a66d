// The archive download: one streamed GET feeding a digest and a file.
#include "host/updater/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "host/network/http_get.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"

namespace updater {

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string to_hex(const unsigned char* bytes, unsigned size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0xf];
  }
  return hex;
}

}  // namespace

base::Result<std::string, CheckError> download(const DownloadRequest& request) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return CheckError{"the update could not be downloaded", "could not start a SHA-256 digest"};
  }
  platform::posix::UniqueFd file;
  std::optional<CheckError> failure;
  std::uint64_t total = 0;

  network::StreamSink sink;
  sink.head = [&](const network::ReplyHead& head) {
    if (head.status < 200 || head.status > 299) {
      failure = CheckError{"the update download returned HTTP " + std::to_string(head.status), {}};
      return false;
    }
    if (head.length && *head.length > request.max_bytes) {
      failure = CheckError{"the update archive is too large", {}};
      return false;
    }
    file.reset(::open(request.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) {
      failure = CheckError{"the update could not be written", std::strerror(errno)};
      return false;
    }
    return true;
  };
  sink.piece = [&](std::string_view piece) {
    total += piece.size();
    if (total > request.max_bytes) {
      failure = CheckError{"the update archive is too large", {}};
      return false;
    }
    EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
    if (!platform::posix::write_all(file.get(), piece)) {
      failure = CheckError{"the update could not be written", std::strerror(errno)};
      return false;
    }
    return true;
  };

  network::HttpGet get;
  get.url = request.url;
  get.timeout = request.timeout;
  get.ca_file = request.ca_file;
  auto end = network::stream_get(get, sink);
  if (!end) return CheckError{"the update could not be downloaded", end.error()};
  if (failure) return *failure;
  if (*end != network::StreamEnd::complete) {
    return CheckError{"the update download was interrupted", {}};
  }
  // The digest was taken from the bytes received; a failed flush does not
  // change them, and the unpacking reads the file back anyway.
  (void)::fsync(file.get());
  file.reset();
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(digest.get(), bytes, &size) != 1) {
    return CheckError{"the update could not be downloaded", "could not finish the SHA-256 digest"};
  }
  return to_hex(bytes, size);
}

}  // namespace updater
