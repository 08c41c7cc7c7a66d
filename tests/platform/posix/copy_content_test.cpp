// Copying one open file's content into another: the kernel's copy where it
// takes the pair, the buffered one where it refuses (a pipe), byte-exact
// either way and longer than one buffer.
#include "platform/posix/copy_content.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/posix/fd.hpp"
#include "platform/posix/write_all.hpp"

namespace {

using platform::posix::UniqueFd;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// An unnamed file in the temporary folder, open for reading and writing.
UniqueFd scratch_file() {
  const char* folder = std::getenv("TMPDIR");
  return UniqueFd(
      ::open(folder && *folder ? folder : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

std::string content_of(int fd) {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

TEST(CopyContent, FromAFileFromItsOffset) {
  const std::string bytes = pattern(300001);
  UniqueFd in = scratch_file(), out = scratch_file();
  ASSERT_TRUE(in && out);
  ASSERT_TRUE(platform::posix::write_all(in.get(), bytes));
  ASSERT_EQ(::lseek(in.get(), 7, SEEK_SET), 7);
  EXPECT_EQ(platform::posix::copy_content(in.get(), out.get()), 0);
  EXPECT_EQ(content_of(out.get()), bytes.substr(7));
}

TEST(CopyContent, FromAPipeTheKernelRefusesThroughTheBuffer) {
  const std::string bytes = pattern(300001);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  UniqueFd out = scratch_file();
  ASSERT_TRUE(out);
  std::thread writer([&] {
    platform::posix::write_all(write_end.get(), bytes);
    write_end.reset();
  });
  EXPECT_EQ(platform::posix::copy_content(read_end.get(), out.get()), 0);
  writer.join();
  EXPECT_EQ(content_of(out.get()), bytes);
}

}  // namespace
