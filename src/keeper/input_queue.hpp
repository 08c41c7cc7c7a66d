// Input for one session's terminal: a bounded queue of byte blocks between
// the connection that receives them and the session's writer thread, so a
// terminal that does not read never stalls the keeper. Full, or without its
// writer, the queue drops what is offered. The shared outbound queue, with
// a writer thread that waits on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "shared/base/outbound_queue.hpp"

namespace keeper {

class InputQueue {
 public:
  // Blocks typed or pasted ahead of a slow program. A paste comes in the
  // blocks its client read from its own terminal, a few KiB each: the count
  // lets the byte limit's worth of those wait, where a count meant for
  // frame-sized blocks dropped a paste past its first megabyte; it still
  // bounds the overhead of one-byte blocks for a program that never reads.
  static constexpr std::size_t capacity = 65536;
  // Blocks may each be a whole frame (64 MiB): the count alone would let a
  // few pastes into a stopped program grow the keeper by gigabytes until the
  // system killed it, and every shell with it. Four frames' worth.
  static constexpr std::size_t default_byte_limit = 256u << 20;

  explicit InputQueue(std::size_t byte_limit = default_byte_limit);

  // Never waits. False when the block was dropped: the queue holds
  // `capacity` blocks or the block would pass the byte limit.
  bool offer(std::string block);

  // The writer thread: the next block, waiting for one; none once the
  // sender is gone and every block is taken.
  std::optional<std::string> next();

  // The session is gone: the writer ends after the blocks already queued.
  void close() { blocks_.finish(); }
  // The writer ended: later blocks are dropped.
  void writer_gone() { blocks_.close(); }

 private:
  base::OutboundQueue<std::string> blocks_;
};

}  // namespace keeper
