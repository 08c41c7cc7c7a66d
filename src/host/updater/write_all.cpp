// The whole-buffer write.
#include "host/updater/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace updater {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // Zero ends the loop as well: it reports no progress, and retrying the same bytes could spin
    // without end.
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace updater
