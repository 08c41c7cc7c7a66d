// One request's connection, blocking with time-outs: reads the head
// through the head scanner into a buffer of `read_buffer_size` bytes, hands
// out the body starting with what that buffer already holds, writes whole
// answers and ends the connection, cleanly or with a reset. Owned by the
// request's pool thread; never shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/files_server/limits.hpp"
#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace files_server {

inline constexpr std::size_t read_buffer_size = 8192;

class Connection {
 public:
  Connection(platform::posix::UniqueFd socket, const Limits& limits);

  // Reads until the head is complete, within `Limits::head_time`. Errors:
  // the head failures of the scanner, "the client closed the connection
  // mid-request", "the client did not send its request in time", or the
  // system's reason.
  base::Result<std::string> read_head();

  // Up to `size` bytes of the body (what the head reader holds first); 0 at
  // the end of the stream. Errors: "the connection stalled" after
  // `Limits::idle_time` without a byte, or the system's reason.
  base::Result<std::size_t> read_body(char* out, std::size_t size);

  // Writes all of `bytes`, waiting at most `Limits::idle_time` for room.
  base::Result<void> write_all(std::string_view bytes);

  // Ends the connection in both directions after a complete answer.
  void finish();
  // Ends it with a reset (linger zero), so that the client cannot take a
  // short answer for a whole one.
  void reset();

 private:
  enum class Wait { ready, timed_out, failed };
  Wait wait_for(short events, std::chrono::steady_clock::time_point deadline);
  base::Result<std::size_t> receive(char* out, std::size_t size,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::string_view late);

  platform::posix::UniqueFd socket_;
  Limits limits_;
  char buffer_[read_buffer_size];
  std::size_t buffered_begin_ = 0;
  std::size_t buffered_end_ = 0;
};

// Reads exactly `count` bytes of the body and hands each piece to `sink`,
// through a buffer of `copy_buffer_size` bytes. Errors: "the stream ended N
// bytes early", the connection's errors and the sink's.
base::Result<void> copy_body(Connection& connection, std::uint64_t count,
                             const std::function<base::Result<void>(std::string_view)>& sink);

}  // namespace files_server
