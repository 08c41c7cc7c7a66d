// A selection of files and folders as one zip archive, built whole in a
// private folder under the temporary folder and handed back as an open,
// already unlinked file, so that its length is known before a byte of the
// answer is sent and it disappears when closed. Any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "host/files_server/limits.hpp"
#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace files_server {

// Entries, in the order given: a file under its name ("item" when the path
// has none), a folder (links followed) with everything below it under its
// name, a folder without entries as its own entry. Deflate at the default
// level, every time 1980-01-01 00:00; the large-file extension only where an
// entry or the archive needs it.
//
// Inside a folder, a symbolic link is followed only when it leads to a
// place within the selected item and not to a folder it lies in, so that
// an archive neither reaches outside what was chosen nor recurses without
// end; other links, dangling links and entries that are neither files nor
// folders (pipes, sockets, devices, which could block or never end) are
// left out. So is an entry that vanishes while the archive is built.
//
// Errors: "No files were selected.", an entry that cannot be listed,
// opened or read, two entries of one name, the selection exceeding
// `Limits::zip_content_limit` or `Limits::zip_entry_limit`, or a failure
// to write the archive.
base::Result<platform::posix::UniqueFd> write_zip(const std::vector<std::filesystem::path>& paths,
                                                  const Limits& limits);

}  // namespace files_server
