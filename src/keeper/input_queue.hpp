// Input for one session's terminal: a bounded queue of byte blocks between
// the connection that receives them and the session's writer thread, so a
// terminal that does not read never stalls the keeper. Full, or without its
// writer, the queue drops what is offered.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace keeper {

class InputQueue {
 public:
  // Blocks typed or pasted ahead of a slow program: plenty for a paste of a
  // few megabytes in frame-sized blocks, bounded for one that never reads.
  static constexpr std::size_t capacity = 256;
  // Blocks may each be a whole frame (64 MiB): the count alone would let a
  // few pastes into a stopped program grow the keeper by gigabytes until the
  // system killed it, and every shell with it. Four frames' worth.
  static constexpr std::size_t default_byte_limit = 256u << 20;

  explicit InputQueue(std::size_t byte_limit = default_byte_limit) : byte_limit_(byte_limit) {}

  // Never waits. False when the block was dropped: the queue holds
  // `capacity` blocks or the block would pass the byte limit.
  bool offer(std::string block);

  // The writer thread: the next block, waiting for one; none once the
  // sender is gone and every block is taken.
  std::optional<std::string> next();

  // The session is gone: the writer ends after the blocks already queued.
  void close();
  // The writer ended: later blocks are dropped.
  void writer_gone();

 private:
  std::mutex lock_;  // a leaf lock
  std::condition_variable ready_;
  const std::size_t byte_limit_;
  std::deque<std::string> blocks_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  bool writer_gone_ = false;
};

}  // namespace keeper
