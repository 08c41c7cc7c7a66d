// A fixed number of seats for one kind of work that outsiders can start
// (connections waiting for their header, file-server requests): a taker
// gets a seat or nothing, and the seat frees itself when its holder goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace remote::detail {

class Seats {
 public:
  explicit Seats(std::size_t limit) : limit_(limit) {}

  // Held while the work runs; copies share the one seat.
  using Seat = std::shared_ptr<void>;

  // A seat, or none when every seat is taken. Any thread.
  std::optional<Seat> take() {
    std::size_t now = taken_->load();
    do {
      if (now >= limit_) return std::nullopt;
    } while (!taken_->compare_exchange_weak(now, now + 1));
    return Seat(nullptr, [taken = taken_](void*) { taken->fetch_sub(1); });
  }
  std::size_t taken() const { return taken_->load(); }

 private:
  const std::size_t limit_;
  // Shared with the seats, which may outlive this object.
  std::shared_ptr<std::atomic<std::size_t>> taken_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace remote::detail
