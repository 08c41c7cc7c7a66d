// The two queues between the host and one WebSocket connection: the outbound
// queue of JSON texts and the close signal. The host holds their sending ends
// (`ClientSink`, `CloseSignal`) in the client's record and may use them from
// any thread; sending never blocks. The connection's task alone receives,
// through `ClientChannel`.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace remote {

namespace detail {
struct ChannelState;
}  // namespace detail

// The sending end of a connection's outbound queue; copies send into the
// same queue. Holding one does not keep the connection open.
class ClientSink {
 public:
  explicit ClientSink(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

  // Queues one text; the connection writes the texts in queue order. False
  // when the connection has ended or its close signal was raised, or when
  // this text would put the queue over `ClientChannel::queued_bytes_limit`
  // (the connection then ends).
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
  ~ClientChannel();  // closes
  // From here on senders see the connection as ended; what is queued is
  // dropped.
  void close();
  ClientChannel(const ClientChannel&) = delete;
  ClientChannel& operator=(const ClientChannel&) = delete;

  ClientSink sink() const;
  CloseSignal close_signal() const;

  // Called, after the queue's lock is released, whenever a text or the
  // close signal arrives, or the queue overflows; it must not block (it
  // posts a wake-up). Not called once `close` returned.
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
