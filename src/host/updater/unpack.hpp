// Unpacking an update archive (zip) into an empty folder: folders, regular
// files with their run bits and symbolic links, every name checked first
// (archive_path.hpp). Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "shared/base/result.hpp"

namespace updater {

struct UnpackLimits {
  // The archive is at most 256 MiB; a release unpacks to a few times that at
  // most, so 1 GiB written stops a crafted archive from filling the disk.
  std::uint64_t max_bytes = 1ULL << 30;
  // A release holds a few hundred entries.
  std::uint64_t max_entries = 65536;
};

// Unpacks the zip archive `archive` into the folder `into`, which must exist
// and be empty. Files are created new (a repeated name fails), folders as
// needed, links last, so no entry is ever written through a link. Modes come
// from the archive's Unix attributes when it has them (without set-id bits),
// else 0644. Fails with a sentence naming the problem; a partial result is
// left for the caller to remove.
base::Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
                          const UnpackLimits& limits = {});

}  // namespace updater
