// The reactor's socket records made at start: every socket opened for them
// is closed again.
#include "host/remote/socket_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(SocketRecords, OpensAsManyAsAskedAndLeavesNoneOpen) {
  // The reactor's own descriptors, opened for its first socket, stay.
  remote::reserve_socket_records(1);
  const std::size_t before = open_descriptors();
  EXPECT_EQ(remote::reserve_socket_records(64), 64u);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
