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
  // Input typed or pasted ahead of a slow program is kept up to this many
  // bytes, then dropped: room for pastes of many megabytes, however the host
  // cut them into blocks (a paste comes in blocks of a few KiB, one read of
  // the user's terminal each), and bounded for a program that never reads,
  // so a few pastes into a stopped program cannot grow the keeper by
  // gigabytes until the system kills it, and every shell with it.
  static constexpr std::size_t default_byte_limit = 256u << 20;
  // What a block costs besides its bytes (its string and its place in the
  // queue), counted against the limit: a flood of tiny blocks is bounded by
  // the memory it takes, not by its bytes alone.
  static constexpr std::size_t block_cost = 64;

  explicit InputQueue(std::size_t byte_limit = default_byte_limit);

  // Never waits. False when the block was dropped: with its cost it would
  // pass the byte limit.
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
