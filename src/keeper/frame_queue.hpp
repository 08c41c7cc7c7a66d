// The outgoing frames of one keeper connection, written by that
// connection's writer task only. Senders (the connection itself, the
// application slot of the keeper's state, a spawn thread waiting to answer)
// put encoded frames in from any thread without waiting.
//
// The queue is bounded by bytes, far above the largest frame: a client that
// stops reading (hung, or stopped) would otherwise make the keeper grow with
// every session's output until the system killed it, and every shell with it.
// Past the bound the queue drops what it holds, refuses more and asks for its
// connection to be closed; the caller treats the client as gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace keeper {

class FrameQueue {
 public:
  // 256 MiB: four times the largest frame, and far more than a reading
  // client ever lags behind.
  static constexpr std::size_t default_limit = 256u << 20;

  enum class Pushed { queued, dropped, overflow };

  // `wake` is called (from any thread, without the queue's lock) when the
  // writer waits and something arrives; `overflowed` once, when the bound is
  // passed.
  FrameQueue(std::size_t limit, std::function<void()> wake, std::function<void()> overflowed);

  // Any thread. Dropped when the queue was closed (all senders gone, a
  // failed write, or an earlier overflow).
  Pushed push(std::string frame);

  // Writer side: the frames waiting, oldest first. `finished` when no frame
  // will come any more. With none waiting the writer parks: a nap of
  // `nap_length` while output has been flowing (pushes do not wake it, so
  // a flood costs the session threads no system call per chunk), else
  // until the next push (or the last sender's end) calls `wake`.
  struct Batch {
    std::vector<std::string> frames;
    bool finished = false;
    bool nap = false;
  };
  static constexpr std::chrono::microseconds nap_length{1000};
  Batch take();
  // The frames of a batch are written: their bytes no longer count.
  void written(std::size_t bytes);
  // A write failed: what waits is dropped and later pushes too.
  void broken();

  std::size_t queued_bytes() const;
  bool overflowed() const;

  // One handle per holder; the queue finishes when the last one goes.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    Pushed push(std::string frame) const { return queue_->push(std::move(frame)); }
    FrameQueue& queue() const { return *queue_; }

   private:
    std::shared_ptr<FrameQueue> queue_;
  };

 private:
  void senders_gone();

  const std::size_t limit_;
  const std::function<void()> wake_;
  const std::function<void()> overflowed_callback_;
  mutable std::mutex lock_;  // a leaf: nothing else is taken while it is held
  std::deque<std::string> frames_;
  std::size_t bytes_ = 0;        // waiting and being written
  bool writer_waiting_ = false;  // parked until woken
  std::chrono::steady_clock::time_point last_frames_;
  bool closed_ = false;
  bool finished_ = false;
  bool overflowed_ = false;
};

// Shared by every holder of one connection's queue.
using SenderRef = std::shared_ptr<FrameQueue::Sender>;

}  // namespace keeper
