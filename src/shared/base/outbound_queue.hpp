// The one queue between threads that produce and the one consumer that sends
// on: any number of producers push from any thread; one consumer (an Asio
// task woken through `wake`, or a thread that waits) takes the items in the
// order each producer pushed them.
//
// The queue is bounded by bytes: the owner says how many, how an item is
// measured (and, if it matters, how many items) and what happens past the
// bound, so a consumer that stops reading cannot make its process grow until
// the system kills it. Producers never wait unless the owner chose
// WhenFull::wait, for producers that may be held back. `wake` is always
// called after the queue's lock is released, so it may post, push or look at
// the queue; once `close` returns it is never called again, so it may point
// at things the consumer is about to destroy.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace base {

template <class T>
class OutboundQueue {
 public:
  using Measure = std::function<std::size_t(const T&)>;

  // Past the bound.
  enum class WhenFull : unsigned char {
    // The offered item is dropped; what waits stays, a smaller one may fit.
    refuse,
    // What waits is dropped, the queue closes for good and the consumer
    // learns it overflowed: for a peer that must not see a gap.
    close,
    // The producer waits until the consumer makes room or the queue ends:
    // for a producer that may be held back, such as a terminal's reader,
    // whose program then waits on its terminal. An item alone in the queue
    // is never too large, so one past the whole bound does not wait for
    // ever.
    wait,
  };
  // When an item's bytes stop counting against the bound.
  enum class Counted : unsigned char {
    until_taken,
    // Until the consumer reports them `written`: bytes in a write in
    // flight still take memory.
    until_written,
  };
  // Whom a push wakes.
  enum class Wake : unsigned char {
    // Only a consumer that parked (took nothing and asked to be woken): a
    // busy consumer comes back on its own, so a flood costs the producers
    // no wake-up per item. The end (`finish`, an overflow) wakes it parked
    // or busy: its owner may have to end a write in flight that a peer
    // which stopped reading would hold for good.
    when_parked,
    // Every push and `finish`.
    always,
  };

  struct Bound {
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
    Measure measure;  // none: every item counts one byte
    WhenFull when_full = WhenFull::close;
    Counted counted = Counted::until_taken;
    Wake wake = Wake::always;
    // A bound on the number of items as well, where many small ones cost
    // more than their bytes say.
    std::size_t items = std::numeric_limits<std::size_t>::max();
  };

  enum class Pushed : unsigned char {
    queued,
    refused,   // over the bound with WhenFull::refuse; the item was dropped
    overflow,  // this push passed the bound with WhenFull::close
    closed,    // finished, closed or overflowed earlier (or while it waited
               // with WhenFull::wait); the item was dropped
  };

  explicit OutboundQueue(Bound bound) : bound_(std::move(bound)) {}
  OutboundQueue(const OutboundQueue&) = delete;
  OutboundQueue& operator=(const OutboundQueue&) = delete;

  // Producers, any thread; waits only with WhenFull::wait, and never while
  // the producer must hold a lock that the consumer may want.
  Pushed push(T item) {
    const std::size_t size = measure(item);
    std::deque<T> dropped;  // freed after the lock is released
    std::unique_lock held(lock_);
    if (bound_.when_full == WhenFull::wait) {
      room_.wait(held, [&] {
        return closed_ || finished_ || fits(size) || (bytes_ == 0 && items_.empty());
      });
    }
    if (closed_ || finished_) return Pushed::closed;
    if (!fits(size) && bound_.when_full != WhenFull::wait) {
      if (bound_.when_full == WhenFull::refuse) return Pushed::refused;
      closed_ = true;
      overflowed_ = true;
      dropped.swap(items_);
      bytes_ = 0;
      notify(held, true);
      return Pushed::overflow;
    }
    bytes_ += size;
    peak_bytes_ = std::max(peak_bytes_, bytes_);
    items_.push_back(std::move(item));
    notify(held, false);
    return Pushed::queued;
  }

  // Like `push`, but first waits until the item fits within `limit` bytes
  // (or the queue is empty, or it ended): a tighter bound of its own for a
  // producer that may be held back, while the queue's other producers never
  // wait.
  Pushed push_within(T item, std::size_t limit) {
    const std::size_t size = measure(item);
    {
      std::unique_lock held(lock_);
      ++room_waiters_;
      room_.wait(held, [&] {
        return closed_ || finished_ || (bytes_ <= limit && size <= limit - bytes_) ||
               (bytes_ == 0 && items_.empty());
      });
      --room_waiters_;
    }
    return push(std::move(item));
  }

  // No more pushes: the consumer takes what waits, then learns the end.
  // False when the consumer had already closed the queue.
  bool finish() {
    std::unique_lock held(lock_);
    if (closed_) return false;
    if (finished_) return true;
    finished_ = true;
    notify(held, true);
    room_.notify_all();
    return true;
  }

  // Consumer side. `wake` is called on the pushing thread after the lock is
  // released; it must not block, and must not call `set_wake` or `close`.
  void set_wake(std::function<void()> wake) {
    std::unique_lock held(lock_);
    idle_.wait(held, [&] { return waking_ == 0; });
    wake_ = std::move(wake);
  }

  struct Batch {
    std::vector<T> items;
    bool finished = false;    // nothing waits and nothing will come any more
    bool overflowed = false;  // the end came from passing the bound
  };
  enum class Park : unsigned char { yes, no };

  // At most `max_items`, oldest first, without waiting. With none and no
  // end, Park::yes asks a Wake::when_parked queue to wake the consumer at
  // the next push.
  Batch take(std::size_t max_items = std::numeric_limits<std::size_t>::max(),
             Park park = Park::yes) {
    std::unique_lock held(lock_);
    Batch batch = take_locked(max_items);
    if (batch.items.empty() && !batch.finished) parked_ = park == Park::yes;
    made_room(held, !batch.items.empty());
    return batch;
  }

  // A consumer thread: like `take`, waiting until something comes, the end,
  // or `deadline` (then the batch is empty and not finished).
  Batch wait_take(
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
      std::size_t max_items = std::numeric_limits<std::size_t>::max()) {
    std::unique_lock held(lock_);
    wait_ready(held, deadline);
    Batch batch = take_locked(max_items);
    made_room(held, !batch.items.empty());
    return batch;
  }

  enum class Popped : unsigned char {
    item,       // `out` holds the oldest item
    end,        // nothing waits and nothing will come any more
    timed_out,  // `deadline` passed with nothing there
  };
  // A consumer thread that handles one item at a time: the oldest, waiting
  // until it comes, the end, or `deadline`.
  Popped wait_pop(std::optional<T>& out, std::chrono::steady_clock::time_point deadline =
                                             std::chrono::steady_clock::time_point::max()) {
    std::unique_lock held(lock_);
    wait_ready(held, deadline);
    if (items_.empty()) return finished_ || closed_ ? Popped::end : Popped::timed_out;
    if (bound_.counted == Counted::until_taken) bytes_ -= measure(items_.front());
    out.emplace(std::move(items_.front()));
    items_.pop_front();
    made_room(held, true);
    return Popped::item;
  }

  // Counted::until_written: the bytes of taken items are written.
  void written(std::size_t bytes) {
    std::unique_lock held(lock_);
    bytes_ -= std::min(bytes, bytes_);
    made_room(held, bytes > 0);
  }

  // The consumer is gone or its write failed: what waits is dropped, later
  // pushes too, and `wake` is not called once this returns.
  void close() {
    std::deque<T> dropped;
    std::unique_lock held(lock_);
    closed_ = true;
    dropped.swap(items_);
    bytes_ = 0;
    room_.notify_all();
    idle_.wait(held, [&] { return waking_ == 0; });
    wake_ = nullptr;
  }

  // Bytes that count against the bound now.
  std::size_t queued_bytes() const {
    std::lock_guard held(lock_);
    return bytes_;
  }
  // The most bytes that ever counted at once.
  std::size_t peak_bytes() const {
    std::lock_guard held(lock_);
    return peak_bytes_;
  }
  bool overflowed() const {
    std::lock_guard held(lock_);
    return overflowed_;
  }
  // `finish` was called (what waits may still be taken).
  bool finishing() const {
    std::lock_guard held(lock_);
    return finished_;
  }

  // A producer's handle; copies count as producers, and the queue finishes
  // when the last one is gone.
  class Producer {
   public:
    Producer() = default;
    explicit Producer(std::shared_ptr<OutboundQueue> queue) : queue_(std::move(queue)) {
      if (queue_) queue_->add_producer();
    }
    Producer(const Producer& other) : Producer(other.queue_) {}
    Producer(Producer&& other) noexcept : queue_(std::move(other.queue_)) {}
    Producer& operator=(Producer other) noexcept {
      std::swap(queue_, other.queue_);
      return *this;
    }
    ~Producer() { reset(); }

    Pushed push(T item) const { return queue_ ? queue_->push(std::move(item)) : Pushed::closed; }
    Pushed push_within(T item, std::size_t limit) const {
      return queue_ ? queue_->push_within(std::move(item), limit) : Pushed::closed;
    }
    void reset() {
      if (queue_) std::exchange(queue_, nullptr)->drop_producer();
    }
    explicit operator bool() const { return queue_ != nullptr; }
    OutboundQueue& queue() const { return *queue_; }

   private:
    std::shared_ptr<OutboundQueue> queue_;
  };

  // The consumer's handle: the queue closes when it is gone, so producers
  // learn at once that nobody reads, and a waiting one gives up.
  class Consumer {
   public:
    Consumer() = default;
    explicit Consumer(std::shared_ptr<OutboundQueue> queue) : queue_(std::move(queue)) {}
    Consumer(Consumer&&) noexcept = default;
    Consumer& operator=(Consumer&& other) noexcept {
      reset();
      queue_ = std::move(other.queue_);
      return *this;
    }
    ~Consumer() { reset(); }

    void reset() {
      if (queue_) std::exchange(queue_, nullptr)->close();
    }
    explicit operator bool() const { return queue_ != nullptr; }
    OutboundQueue& queue() const { return *queue_; }

   private:
    std::shared_ptr<OutboundQueue> queue_;
  };

  // A queue with one producer's and the consumer's handle.
  static std::pair<Producer, Consumer> make(Bound bound) {
    auto queue = std::make_shared<OutboundQueue>(std::move(bound));
    return {Producer(queue), Consumer(queue)};
  }

 private:
  std::size_t measure(const T& item) const { return bound_.measure ? bound_.measure(item) : 1; }

  bool fits(std::size_t size) const {
    // A lone item admitted past the bound (WhenFull::wait) leaves bytes_
    // above it until it is taken.
    return bytes_ <= bound_.bytes && size <= bound_.bytes - bytes_ && items_.size() < bound_.items;
  }

  void wait_ready(std::unique_lock<std::mutex>& held,
                  std::chrono::steady_clock::time_point deadline) {
    auto ready = [&] { return !items_.empty() || finished_ || closed_; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      ready_.wait(held, ready);
    } else {
      ready_.wait_until(held, deadline, ready);
    }
  }

  // With the lock held: releases it, then lets waiting producers look again
  // when something left the bound.
  void made_room(std::unique_lock<std::mutex>& held, bool left) {
    const bool waiting = bound_.when_full == WhenFull::wait || room_waiters_ > 0;
    held.unlock();
    if (left && waiting) room_.notify_all();
  }

  Batch take_locked(std::size_t max_items) {
    Batch batch;
    while (!items_.empty() && batch.items.size() < max_items) {
      if (bound_.counted == Counted::until_taken) bytes_ -= measure(items_.front());
      batch.items.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    batch.finished = items_.empty() && batch.items.empty() && (finished_ || closed_);
    batch.overflowed = batch.finished && overflowed_;
    return batch;
  }

  // With the lock held: releases it, then wakes the consumer if it is due.
  void notify(std::unique_lock<std::mutex>& held, bool always) {
    const bool due = always || bound_.wake == Wake::always || parked_;
    parked_ = false;
    const bool call = due && wake_;
    if (call) ++waking_;
    held.unlock();
    ready_.notify_all();
    if (!call) return;
    wake_();
    held.lock();
    if (--waking_ == 0) idle_.notify_all();
    held.unlock();
  }

  void add_producer() {
    std::lock_guard held(lock_);
    ++producers_;
  }
  void drop_producer() {
    std::unique_lock held(lock_);
    if (--producers_ > 0 || finished_) return;
    finished_ = true;
    notify(held, true);
    room_.notify_all();
  }

  const Bound bound_;
  mutable std::mutex lock_;        // a leaf: nothing else is taken while it is held
  std::condition_variable ready_;  // a waiting consumer thread
  std::condition_variable room_;   // producers waiting with WhenFull::wait or push_within
  std::condition_variable idle_;   // no call of `wake_` in progress
  std::deque<T> items_;
  std::size_t bytes_ = 0;
  std::size_t peak_bytes_ = 0;
  std::function<void()> wake_;
  int waking_ = 0;        // calls of `wake_` running outside the lock
  int room_waiters_ = 0;  // producers in `push_within`
  int producers_ = 0;
  bool parked_ = false;
  bool finished_ = false;
  bool closed_ = false;
  bool overflowed_ = false;
};

}  // namespace base
