// Copying one entry with everything below it, the engine of copy and of a
// move between file systems. Folders are made anew (0777 less the file-
// creation mask), files get their content and permission bits, symbolic
// links are copied as links and never followed, so a copy never reaches
// outside the tree it was asked for. Nothing that exists is ever written:
// every entry is created exclusively.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <vector>

#include "shared/base/result.hpp"

namespace files::detail {

// One source entry as it was when copied, to tell later whether it changed.
struct CopiedEntry {
  std::filesystem::path source;
  bool is_dir = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

struct CopyOptions {
  // Flush every file and folder made to disk before reporting success, for
  // a move that deletes the source afterwards.
  bool durable = false;
  // When set, receives every source entry copied, each folder before what
  // it holds.
  std::vector<CopiedEntry>* log = nullptr;
};

base::Result<void> copy_tree(const std::filesystem::path& source,
                             const std::filesystem::path& destination, const CopyOptions& options);

// True when the folder `source` is `folder` or one of its ancestors, so that
// copying or moving it into `folder` would put it inside itself. Compared
// by identity (device and inode), not by spelling.
bool holds_folder(const std::filesystem::path& source, const std::filesystem::path& folder);

// Deletes exactly the entries of the log, deepest first: a folder that
// gained an entry since, or a file that changed since, is not deleted and
// stops the run with the reason.
base::Result<void> delete_copied(const std::vector<CopiedEntry>& log);

}  // namespace files::detail
