// The queues behind `ClientSink` and `CloseSignal`: one shared outbound queue
// per connection, used by the senders and the connection's task. The close
// signal is the queue's finish: what was queued before it is still written.
#include "host/remote/client_channel.hpp"

#include <utility>

#include "shared/base/outbound_queue.hpp"

namespace remote {

namespace detail {

using Queue = base::OutboundQueue<std::string>;

struct ChannelState {
  // Past the bound the client is disconnected (see `queued_bytes_limit`);
  // every arrival wakes the writer, which takes one text at a time.
  Queue queue{Queue::Bound{
      ClientChannel::queued_bytes_limit, [](const std::string& text) { return text.size(); },
      Queue::WhenFull::close, Queue::Counted::until_taken, Queue::Wake::always}};
};

}  // namespace detail

using detail::ChannelState;

bool ClientSink::send(std::string text) const {
  if (!state_) return false;
  return state_->queue.push(std::move(text)) == detail::Queue::Pushed::queued;
}

bool CloseSignal::raise() const {
  if (!state_) return false;
  return state_->queue.finish();
}

ClientChannel::ClientChannel() : state_(std::make_shared<ChannelState>()) {}

ClientChannel::~ClientChannel() {
  close();
}

void ClientChannel::close() {
  state_->queue.close();
}

ClientSink ClientChannel::sink() const {
  return ClientSink(state_);
}
CloseSignal ClientChannel::close_signal() const {
  return CloseSignal(state_);
}

void ClientChannel::set_wake(std::function<void()> wake) {
  state_->queue.set_wake(std::move(wake));
}

ClientChannel::Next ClientChannel::next() {
  if (state_->queue.overflowed()) return {Next::Kind::overflow, {}};
  if (state_->queue.finishing()) return {Next::Kind::close, {}};
  detail::Queue::Batch batch = state_->queue.take(1);
  if (batch.items.empty()) return {};
  return {Next::Kind::text, std::move(batch.items.front())};
}

bool ClientChannel::overflowed() const {
  return state_->queue.overflowed();
}

std::deque<std::string> ClientChannel::take_all() {
  detail::Queue::Batch batch = state_->queue.take();
  return {std::make_move_iterator(batch.items.begin()), std::make_move_iterator(batch.items.end())};
}

}  // namespace remote
