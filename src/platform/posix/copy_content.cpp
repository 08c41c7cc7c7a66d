#include "platform/posix/copy_content.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform/posix/write_all.hpp"

namespace platform::posix {
namespace {

// Copy buffer when the kernel cannot copy between the two files itself.
constexpr std::size_t buffer_size = 65536;

}  // namespace

int copy_content(int in, int out) {
  bool kernel = true;
  bool first = true;
  std::array<char, buffer_size> buffer;
  while (true) {
    if (kernel) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) {
        first = false;
        continue;
      }
      // Files of kernel file systems (/proc, /sys) read as empty to the
      // kernel's copy; only reading them shows whether they are.
      if (n == 0 && !first) return 0;
      if (n == 0) {
        kernel = false;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF) {
        return errno;
      }
      kernel = false;
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return errno;
  }
}

}  // namespace platform::posix
