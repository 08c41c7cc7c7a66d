// Children inherit none of our descriptors: a child closes everything above
// standard error except what it was told to keep, whatever order or range
// the kept descriptors come in.
#include "platform/posix/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

using platform::posix::UniqueFd;

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) >= 0;
}

// In a forked child: puts inherited descriptors at `spread`, closes from
// `first` keeping `keep`, and exits 0 exactly when the open descriptors are
// 0-2, the kept ones at or above `first`, and those below `first`.
int child_status(const std::vector<int>& spread, int first, const std::vector<int>& keep) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int source = ::open("/dev/null", O_RDONLY);  // not close-on-exec, like an inherited one
    for (int fd : spread) {
      if (::dup2(source, fd) != fd) ::_exit(100);
    }
    platform::posix::close_fds_from(first, keep.data(), static_cast<int>(keep.size()));
    for (int fd = 0; fd < 3; ++fd) {
      if (!is_open(fd)) ::_exit(101);
    }
    for (int fd : spread) {
      bool kept = fd < first;
      for (int k : keep) kept = kept || k == fd;
      if (is_open(fd) != kept) ::_exit(fd);
    }
    if (source >= first && is_open(source)) {
      bool kept = false;
      for (int k : keep) kept = kept || k == source;
      if (!kept) ::_exit(102);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CloseFdsFrom, ClosesEverythingButTheKeptDescriptors) {
  struct Case {
    const char* what;
    std::vector<int> spread;
    int first;
    std::vector<int> keep;
  } cases[] = {
      {"nothing kept", {3, 4, 9, 64, 900}, 3, {}},
      {"one kept in the middle", {3, 4, 5, 6, 7}, 3, {5}},
      {"kept at both ends of the range", {3, 4, 5, 6, 7}, 3, {3, 7}},
      {"neighbours kept, unsorted, repeated", {3, 10, 11, 12, 13, 40}, 3, {12, 11, 12, 40}},
      {"a kept one below first is no boundary", {3, 5, 8, 20}, 6, {4, 20}},
      {"a kept one that is not open", {3, 8, 30}, 3, {9}},
  };
  for (const auto& c : cases) EXPECT_EQ(child_status(c.spread, c.first, c.keep), 0) << c.what;
}

TEST(UniqueFd, OwnsOneDescriptor) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd owner(raw);
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), raw);
    UniqueFd target(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int replaced = target.get();
    target = std::move(moved);
    EXPECT_FALSE(is_open(replaced)) << "assigning closes what was owned";
    EXPECT_EQ(target.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));

  int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_TRUE(platform::posix::set_cloexec(plain));
  EXPECT_EQ(::fcntl(plain, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  UniqueFd released(plain);
  EXPECT_EQ(released.release(), plain);
  EXPECT_TRUE(is_open(plain)) << "a released descriptor stays open";
  ::close(plain);
}

}  // namespace
