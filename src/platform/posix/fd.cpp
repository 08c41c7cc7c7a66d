#include "platform/posix/fd.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace platform::posix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void close_fds_from(int first, const int* keep, int keep_count) {
  // Close the ranges between the kept descriptors; close_range is one system
  // call where the kernel has it, a loop up to the descriptor limit otherwise.
  int low = first;
  auto close_range_or_loop = [](int from, int to) {
    if (from > to) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0) ==
        0) {
      return;
    }
#endif
    long limit = ::sysconf(_SC_OPEN_MAX);
    int last = to;
    if (limit > 0 && limit - 1 < last) last = static_cast<int>(limit - 1);
    for (int fd = from; fd <= last; ++fd) ::close(fd);
  };
  for (;;) {
    int next_keep = INT_MAX;
    for (int i = 0; i < keep_count; ++i) {
      if (keep[i] >= low && keep[i] < next_keep) next_keep = keep[i];
    }
    if (next_keep == INT_MAX) {
      close_range_or_loop(low, INT_MAX);
      return;
    }
    close_range_or_loop(low, next_keep - 1);
    low = next_keep + 1;
  }
}

}  // namespace platform::posix
