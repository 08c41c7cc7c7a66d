// Owned file descriptors and the rule that children inherit none of ours:
// every descriptor is opened close-on-exec, and a child closes whatever is
// left above standard error before it runs another program.
#pragma once

#include <utility>

namespace platform::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Sets FD_CLOEXEC on a descriptor that was not opened with it.
bool set_cloexec(int fd);

// In a child between fork and exec: closes every descriptor >= first except
// those listed. Async-signal-safe.
void close_fds_from(int first, const int* keep = nullptr, int keep_count = 0);

}  // namespace platform::posix
