// The outgoing frames of one keeper connection, written by that
// connection's writer task only. Senders (the connection itself, the
// application slot of the keeper's state, a spawn thread waiting to answer)
// put encoded frames in from any thread without waiting.
//
// The shared outbound queue does the queueing and bounds it; this adds the
// writer's side of a keeper connection: frames taken in bounded batches made
// in turns between sessions (frame_lanes.hpp), and a short nap instead of a
// wake-up while output flows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keeper/frame_lanes.hpp"
#include "shared/base/outbound_queue.hpp"

namespace keeper {

class FrameQueue {
 public:
  // 256 MiB: four times the largest frame, and far more than a reading
  // client ever lags behind. A client that stops reading (hung, or stopped)
  // would otherwise make the keeper grow with every session's output until
  // the system killed it, and every shell with it. Past the bound the queue
  // drops what it holds, refuses more and asks for its connection to be
  // closed; the caller treats the client as gone.
  static constexpr std::size_t default_limit = 256u << 20;

  enum class Pushed { queued, dropped, overflow };

  // `wake` is called (from any thread, without the queue's lock) when the
  // writer waits and something arrives, and for a prompt frame (see `push`),
  // which may race with the queue's close: it must stay safe to call for as
  // long as the queue lives. `close` when the connection must close: once
  // when the bound is passed, and on `close_connection`.
  FrameQueue(std::size_t limit, std::function<void()> wake, std::function<void()> close);

  // Any thread. Dropped when the queue was closed (all senders gone, a
  // failed write, or an earlier overflow). `session`: the session a control
  // frame is about, so it keeps its place among that session's output; a
  // data frame names its own. `prompt`: the frame is a session's first
  // output after a quiet spell (an echo, a prompt): it wakes a writer that
  // naps through another session's flood, instead of waiting for the nap's
  // end.
  Pushed push(std::string frame, std::string session = {}, bool prompt = false);

  // Writer side: the next batch of the frames waiting, in turns between
  // sessions, each session's oldest first. `finished` when no frame will
  // come any more. With none waiting the writer parks: a nap of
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
  void written(std::size_t bytes) { queue_.written(bytes); }
  // A write failed: what waits is dropped and later pushes too.
  void broken();
  // The keeper is done with this client (another application took its
  // place): what waits is dropped and the connection is closed.
  void close_connection();

  std::size_t queued_bytes() const { return queue_.queued_bytes(); }
  bool overflowed() const { return queue_.overflowed(); }
  // The most bytes that ever waited at once.
  std::size_t peak_bytes() const { return queue_.peak_bytes(); }

  // One handle per holder; the queue finishes when the last one goes.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
    ~Sender() { queue_->queue_.finish(); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    Pushed push(std::string frame, std::string session = {}, bool prompt = false) const {
      return queue_->push(std::move(frame), std::move(session), prompt);
    }
    FrameQueue& queue() const { return *queue_; }

   private:
    std::shared_ptr<FrameQueue> queue_;
  };

 private:
  // Frames count until written, in the queue and among the lanes alike:
  // the bound covers both.
  base::OutboundQueue<OutgoingFrame> queue_;
  const std::function<void()> wake_;
  const std::function<void()> close_;
  // Set once what waits is to be dropped: the writer then drops the lanes.
  std::atomic<bool> dropping_{false};
  // The writer's alone.
  FrameLanes lanes_;
  std::chrono::steady_clock::time_point last_frames_;
};

// Shared by every holder of one connection's queue.
using SenderRef = std::shared_ptr<FrameQueue::Sender>;

}  // namespace keeper
