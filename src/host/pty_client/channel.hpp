// The plain channels between the link thread and the session threads: a
// queue with one receiver that reads the end once every sender is gone, and
// a one-shot slot for a single answer. Senders never block. Both are the
// shared outbound queue with a receiver that waits on its own thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "shared/base/outbound_queue.hpp"

namespace pty_client {

template <class T>
using ChannelQueue = base::OutboundQueue<T>;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelQueue<T>> queue) : producer_(std::move(queue)) {}

  // False when the receiver is gone (the item is dropped).
  bool send(T item) const {
    return producer_.push(std::move(item)) == ChannelQueue<T>::Pushed::queued;
  }

  // Drops this sender; the last one to go ends the receiver's stream.
  void reset() { producer_.reset(); }

  explicit operator bool() const { return static_cast<bool>(producer_); }

 private:
  typename ChannelQueue<T>::Producer producer_;
};

enum class RecvStatus { value, closed, timed_out };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelQueue<T>> queue) : queue_(std::move(queue)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    queue_ = std::move(other.queue_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item, waiting for it; none once every sender is gone and the
  // queue is empty.
  std::optional<T> recv() { return first(queue_->wait_take(forever, 1)); }

  // The same with a deadline; `status` tells a value, the end, or the deadline.
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, RecvStatus& status) {
    auto batch = queue_->wait_take(deadline, 1);
    status = !batch.items.empty() ? RecvStatus::value
             : batch.finished     ? RecvStatus::closed
                                  : RecvStatus::timed_out;
    return first(std::move(batch));
  }

  // An item already there, without waiting.
  std::optional<T> try_recv() { return first(queue_->take(1, ChannelQueue<T>::Park::no)); }

  explicit operator bool() const { return queue_ != nullptr; }

 private:
  static constexpr auto forever = std::chrono::steady_clock::time_point::max();

  static std::optional<T> first(typename ChannelQueue<T>::Batch batch) {
    if (batch.items.empty()) return std::nullopt;
    return std::optional<T>(std::move(batch.items.front()));
  }

  void close() {
    if (queue_) queue_->close();
  }

  std::shared_ptr<ChannelQueue<T>> queue_;
};

// Unbounded: what the keeper sends for a session must reach it whole, and the
// link thread may not wait for one slow session while it routes the others.
// The one-shot channels carry a single item; a session's output would need
// flow control through the keeper, not a bound here, to be held back.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto queue = std::make_shared<ChannelQueue<T>>(typename ChannelQueue<T>::Bound{});
  return {Sender<T>(queue), Receiver<T>(queue)};
}

// A one-shot channel is a channel that carries at most one item: its sender
// is moved into place and dropped after use.
template <class T>
using OnceSender = Sender<T>;
template <class T>
using OnceReceiver = Receiver<T>;

}  // namespace pty_client
