// The bounded channels between a session's threads: the writer channel (256
// input blocks, offered without waiting) and the output channel (64 records,
// whose senders wait while it is full, so a program that writes faster than
// the output handler keeps up with is held back at its terminal instead of
// growing the host's memory). One receiver; it reads the end once every
// sender is gone and the queue is empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace core {

namespace detail {
template <class T>
struct QueueState {
  explicit QueueState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity;
  int senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  QueueSender(const QueueSender& other) : QueueSender(other.state_) {}
  QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() { reset(); }

  // Waits while the queue is full; false when the receiver is gone.
  bool send(T item) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(
        lock, [&] { return state_->receiver_gone || state_->items.size() < state_->capacity; });
    if (state_->receiver_gone) return false;
    state_->items.push_back(std::move(item));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  // Never waits; false when the queue is full or the receiver is gone.
  bool try_send(T item) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_gone || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(item));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  void reset() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

enum class Received { value, closed, timed_out };

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
  ~QueueReceiver() { close(); }

  // The next item, waiting without limit; none at the end.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  // The next item, waiting until `deadline`.
  template <class Clock, class Duration>
  Received recv_until(std::chrono::time_point<Clock, Duration> deadline, std::optional<T>& out) {
    std::unique_lock lock(state_->mutex);
    if (!state_->readable.wait_until(
            lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; })) {
      return Received::timed_out;
    }
    out = take(lock);
    return out ? Received::value : Received::closed;
  }

  // Ends the queue from the receiving side: waiting senders give up.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->items.clear();
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return item;
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {QueueSender<T>(state), QueueReceiver<T>(std::move(state))};
}

}  // namespace core
