// The archive download: one streamed GET feeding a digest and a file.
#include "host/updater/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "host/network/http_get.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"
#include "shared/security/sha256.hpp"

namespace updater {

base::Result<std::string, CheckError> download(const DownloadRequest& request) {
  std::optional<security::Sha256> digest;
  try {
    // Started before the request, so that a digest that cannot be set up costs no transfer.
    digest.emplace();
  } catch (const std::runtime_error&) {
    return CheckError{"the update could not be downloaded", "could not start a SHA-256 digest"};
  }
  platform::posix::UniqueFd file;
  // The two callbacks can only answer false to stop the transfer; they leave the reason here for
  // the code after stream_get.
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
    // Opened only once the status and stated length are accepted, so a refused reply leaves an
    // existing file untouched.
    file.reset(::open(request.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) {
      failure = CheckError{"the update could not be written", std::strerror(errno)};
      return false;
    }
    return true;
  };
  sink.piece = [&](std::string_view piece) {
    // Counted before the write, so no more than max_bytes ever reach the file, even when the reply
    // states no length or a wrong one.
    total += piece.size();
    if (total > request.max_bytes) {
      failure = CheckError{"the update archive is too large", {}};
      return false;
    }
    digest->update(piece);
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
  // Looked at before the end state, so that a transfer the callbacks refused is reported with its
  // own reason and not as an interruption.
  if (failure) return *failure;
  if (*end != network::StreamEnd::complete) {
    return CheckError{"the update download was interrupted", {}};
  }
  // The digest was taken from the bytes received; a failed flush does not
  // change them, and the unpacking reads the file back anyway.
  (void)::fsync(file.get());
  // Closed before the digest is returned, as the caller opens the archive by its path next. On the
  // failure paths a partly written file stays behind; install_update removes it with the staging
  // folder.
  file.reset();
  try {
    return security::digest_hex(digest->finish());
  } catch (const std::runtime_error&) {
    return CheckError{"the update could not be downloaded", "could not finish the SHA-256 digest"};
  }
}

}  // namespace updater
