// Writing a whole buffer to a file descriptor, for the archive download and
// the unpacking, which both stream large files to disk.
#pragma once

#include <string_view>

namespace updater {

// Writes all of `bytes`, retrying after signals and short writes. False on
// an error, with errno telling which.
bool write_all(int fd, std::string_view bytes);

}  // namespace updater
