// The two queues between the host and one WebSocket connection: the outbound
// queue of JSON texts and the close signal. The host holds their sending ends
// (`ClientSink`, `CloseSignal`) in the client's record and may use them from
// any thread; sending never blocks. The connection's task alone receives,
// through `ClientChannel`.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace remote {

namespace detail {
struct ChannelState;
}  // namespace detail

// One bound on the bytes queued for every client together. Each client has
// its own bound too, but thirty clients that stopped reading would each
// stay under theirs while together holding gigabytes. Past this bound the
// client with the most queued (the slowest reader) is cut off as its own
// overflow would cut it off, then the next, until the total fits; memory
// freed so is given back to the system. Any thread.
class OutputBudget {
 public:
  // Room for several clients' replays in flight, well under the memory a
  // desktop can spare the host.
  static constexpr std::size_t total_bytes_limit = 256 * 1024 * 1024;

  // Once the total has passed `spike` and fallen back under `low`, the
  // memory the queues held is handed back. One queue that was large does
  // that as it closes; several middling ones, each under that mark, would
  // otherwise leave their sum in the allocator for good.
  struct GiveBack {
    std::size_t spike = 64 * 1024 * 1024;
    std::size_t low = 16 * 1024 * 1024;
    std::function<void()> action;  // the allocator's trim when empty
  };

  explicit OutputBudget(std::size_t limit = total_bytes_limit);
  OutputBudget(std::size_t limit, GiveBack give_back);
  OutputBudget(const OutputBudget&) = delete;
  OutputBudget& operator=(const OutputBudget&) = delete;
  // The host's one budget, shared by every connection.
  static std::shared_ptr<OutputBudget> process();

  // Bytes queued now across the budget's clients.
  std::size_t queued_bytes() const;

 private:
  friend class ClientChannel;
  friend class ClientSink;
  void enter(detail::ChannelState* channel);
  void leave(detail::ChannelState* channel);
  // Cuts off the slowest clients until the total fits.
  void settle();
  // After bytes were queued: the highest total since the last give-back.
  void note_queued();
  // After bytes left the total, with no lock held: gives memory back when
  // the total fell under `low` after a spike.
  void note_left();

  const std::size_t limit_;
  const GiveBack give_back_;
  std::atomic<std::size_t> peak_{0};
  const std::shared_ptr<std::atomic<std::size_t>> total_;
  std::mutex mutex_;  // the channels; each queue's lock is taken under it
  std::vector<detail::ChannelState*> channels_;
};

// The sending end of a connection's outbound queue; copies send into the
// same queue. Holding one does not keep the connection open.
class ClientSink {
 public:
  explicit ClientSink(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

  // Queues one text; the connection writes the texts in queue order. False
  // when the connection has ended or its close signal was raised, or when
  // this text would put the queue over `ClientChannel::queued_bytes_limit`
  // (the connection then ends), or when the texts queued for every client
  // passed `OutputBudget`'s bound and this client was the slowest.
  bool send(std::string text) const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// The sending end of a connection's close signal: raising it makes the
// connection write what is queued, send a Close message and end.
class CloseSignal {
 public:
  explicit CloseSignal(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

  // False when the connection has ended.
  bool raise() const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// The receiving end, owned by the connection's task.
class ClientChannel {
 public:
  // A client that reads slower than the host writes makes its queue grow.
  // The largest single texts are session replays (a ring of output, JSON
  // escaped); this leaves room for several of them while one client can
  // never hold more than this much of the host's memory. A client past it
  // is disconnected: dropping texts would leave its screens wrong, while a
  // new connection starts from a fresh snapshot.
  static constexpr std::size_t queued_bytes_limit = 64 * 1024 * 1024;

  ClientChannel();
  // A channel counted against `budget` instead of the host's.
  explicit ClientChannel(std::shared_ptr<OutputBudget> budget);
  ~ClientChannel();  // closes
  // From here on senders see the connection as ended; what is queued is
  // dropped.
  void close();
  ClientChannel(const ClientChannel&) = delete;
  ClientChannel& operator=(const ClientChannel&) = delete;

  ClientSink sink() const;
  CloseSignal close_signal() const;

  // Called, after the queue's lock is released, when a text arrives after
  // `next` found nothing (a writer busy writing is not woken: it calls
  // `next` again when done), and whenever the close signal is raised, the
  // shared bound cuts the client off or the queue overflows; it must not
  // block (it posts a wake-up). Not called once `close` returned.
  void set_wake(std::function<void()> wake);

  struct Next {
    enum class Kind : unsigned char {
      nothing,   // wait for a wake-up
      text,      // `text` is the next queued text
      close,     // the close signal was raised
      overflow,  // the queue went over its bound
    };
    Kind kind = Kind::nothing;
    std::string text;
  };
  // Without waiting: the close signal before any text, so that a host that
  // keeps queueing cannot hold a close back.
  Next next();
  // Every text still queued, in order, without waiting for more.
  std::deque<std::string> take_all();
  // The queue went over its bound; stays true.
  bool overflowed() const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

}  // namespace remote
