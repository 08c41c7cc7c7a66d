// Downloading the update archive to a file: size-capped before and during
// the transfer and hashed piece by piece as it arrives, so the archive is
// never held in memory. Blocking; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "host/updater/manifest.hpp"

namespace updater {

// The largest archive taken: a release is a few tens of MiB, so 256 MiB
// leaves room to grow while a broken or hostile server cannot fill the disk.
inline constexpr std::uint64_t kMaxArchive = 268'435'456;

// The whole download, connection to last byte.
inline constexpr std::chrono::seconds kDownloadTimeout{600};

struct DownloadRequest {
  std::string url;
  std::filesystem::path file;  // created or truncated, mode 0666 less the mask
  std::uint64_t max_bytes = kMaxArchive;
  std::chrono::milliseconds timeout = kDownloadTimeout;
  std::string ca_file;  // extra trust anchors; empty for the system's store
};

// The archive's SHA-256 as 64 lower-case hex digits, or the failure:
//   no reply                               "the update could not be downloaded"
//   a status outside 200 to 299            "the update download returned HTTP <n>"
//   a stated length or a running total
//   above max_bytes                        "the update archive is too large"
//   the file cannot be created or written  "the update could not be written"
//   the body breaks off or runs late       "the update download was interrupted"
// A refused stated length is refused before the file is created.
base::Result<std::string, CheckError> download(const DownloadRequest& request);

}  // namespace updater
