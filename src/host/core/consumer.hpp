// A session's consumer: gathers the blocks its reader sends into batches of
// up to 8,192 bytes or 4 ms, cuts them at character boundaries, passes them
// through the stream optimiser and hands each on; grid reports and the exit
// land behind the output that came before them. The clock and the channel
// come in through `ConsumerIo` so the batching can be followed on a manual
// clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/core/session.hpp"
#include "shared/base/clock.hpp"

namespace core {

inline constexpr std::size_t batch_bytes = 8192;
inline constexpr std::chrono::milliseconds batch_window{4};
inline constexpr std::chrono::microseconds gather_step{1500};

// What waiting for the next record ended with.
enum class Received { value, closed, timed_out };

class ConsumerIo {
 public:
  using Mono = base::Clock::Mono;
  virtual ~ConsumerIo() = default;
  // The clock the batching goes by; `next`'s deadlines are on it.
  virtual base::Clock& clock() = 0;
  // The next record, waiting until `deadline` (none: without limit).
  virtual Received next(std::optional<Mono> deadline, std::optional<RawOutput>& out) = 0;
};

class ConsumerSink {
 public:
  virtual ~ConsumerSink() = default;
  virtual void data(std::string text) = 0;
  virtual void grid(std::uint16_t cols, std::uint16_t rows) = 0;
  virtual void exit(std::uint32_t code) = 0;
};

// Runs until the channel ends, then hands on what it still holds.
void run_consumer(ConsumerIo& io, ConsumerSink& sink);

// Takes from `pending` the longest prefix that does not end inside a UTF-8
// sequence, decoded with invalid sequences as U+FFFD; an incomplete sequence
// at the end stays.
std::string take_utf8_prefix(std::string& pending);

}  // namespace core
