// The queues behind `ClientSink` and `CloseSignal`: one mutex-guarded state
// per connection, shared by the senders and the connection's task.
#include "host/remote/client_channel.hpp"

#include <utility>

namespace remote {

namespace detail {

struct ChannelState {
  std::mutex mutex;
  std::deque<std::string> texts;
  std::size_t queued_bytes = 0;
  bool overflowed = false;
  bool close_raised = false;
  bool receiver_gone = false;
  std::function<void()> wake;

  void wake_locked() {
    if (wake) wake();
  }
};

}  // namespace detail

using detail::ChannelState;

bool ClientSink::send(std::string text) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->receiver_gone || state_->overflowed) return false;
  if (text.size() > ClientChannel::queued_bytes_limit - state_->queued_bytes) {
    state_->overflowed = true;
    state_->texts.clear();
    state_->queued_bytes = 0;
    state_->wake_locked();
    return false;
  }
  state_->queued_bytes += text.size();
  state_->texts.push_back(std::move(text));
  state_->wake_locked();
  return true;
}

bool CloseSignal::raise() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->receiver_gone) return false;
  state_->close_raised = true;
  state_->wake_locked();
  return true;
}

ClientChannel::ClientChannel() : state_(std::make_shared<ChannelState>()) {}

ClientChannel::~ClientChannel() {
  close();
}

void ClientChannel::close() {
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->wake = nullptr;
  state_->texts.clear();
  state_->queued_bytes = 0;
}

ClientSink ClientChannel::sink() const {
  return ClientSink(state_);
}
CloseSignal ClientChannel::close_signal() const {
  return CloseSignal(state_);
}

void ClientChannel::set_wake(std::function<void()> wake) {
  std::lock_guard lock(state_->mutex);
  state_->wake = std::move(wake);
}

ClientChannel::Next ClientChannel::next() {
  std::lock_guard lock(state_->mutex);
  if (state_->overflowed) return {Next::Kind::overflow, {}};
  if (state_->close_raised) return {Next::Kind::close, {}};
  if (state_->texts.empty()) return {};
  Next next{Next::Kind::text, std::move(state_->texts.front())};
  state_->texts.pop_front();
  state_->queued_bytes -= next.text.size();
  return next;
}

std::deque<std::string> ClientChannel::take_all() {
  std::lock_guard lock(state_->mutex);
  state_->queued_bytes = 0;
  return std::exchange(state_->texts, {});
}

}  // namespace remote
