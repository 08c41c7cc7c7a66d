// The queues behind `ClientSink` and `CloseSignal`: one shared outbound queue
// per connection, used by the senders and the connection's task. The close
// signal is the queue's finish: what was queued before it is still written.
#include "host/remote/client_channel.hpp"

#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "shared/base/outbound_queue.hpp"

namespace remote {

namespace detail {

using Queue = base::OutboundQueue<std::string>;

struct ChannelState {
  ChannelState(std::shared_ptr<OutputBudget> budget,
               std::shared_ptr<std::atomic<std::size_t>> total)
      : budget(std::move(budget)), total(std::move(total)) {}

  // The bytes of this queue in the budget's total; under `mutex`.
  void uncount(std::size_t bytes) {
    bytes = std::min(bytes, counted);
    counted -= bytes;
    total->fetch_sub(bytes);
  }

  const std::shared_ptr<OutputBudget> budget;
  const std::shared_ptr<std::atomic<std::size_t>> total;  // the budget's
  // Past the bound the client is disconnected (see `queued_bytes_limit`).
  // A text wakes only a writer that found the queue empty: one busy writing
  // comes back for the next text on its own, so a flood costs no wake-up
  // (a post, and a runtime thread woken) per text. The end always wakes it.
  Queue queue{Queue::Bound{
      ClientChannel::queued_bytes_limit, [](const std::string& text) { return text.size(); },
      Queue::WhenFull::close, Queue::Counted::until_taken, Queue::Wake::when_parked}};
  // Taken around each push with its count, around each change of the
  // count, and by the budget to cut the client off; the queue's own lock is
  // taken under it, and its wake-up (which only posts) may run under it.
  std::mutex mutex;
  std::size_t counted = 0;
  std::size_t peak = 0;
  bool cut = false;     // the budget cut this client off
  bool closed = false;  // by the channel's owner, once
};

namespace {

// A queue that held this much at once leaves freed memory behind in the
// allocator's arenas; past it the memory is handed back when it goes.
constexpr std::size_t trim_after = 16 * 1024 * 1024;

}  // namespace

}  // namespace detail

using detail::ChannelState;

OutputBudget::OutputBudget(std::size_t limit) : OutputBudget(limit, GiveBack{}) {}

OutputBudget::OutputBudget(std::size_t limit, GiveBack give_back)
    : limit_(limit),
      give_back_(std::move(give_back)),
      total_(std::make_shared<std::atomic<std::size_t>>(0)) {}

void OutputBudget::note_queued() {
  const std::size_t total = total_->load();
  std::size_t peak = peak_.load();
  while (total > peak && !peak_.compare_exchange_weak(peak, total)) {
  }
}

void OutputBudget::note_left() {
  std::size_t peak = peak_.load();
  if (peak < give_back_.spike || total_->load() > give_back_.low) return;
  // Once per spike: the next is measured from here.
  if (!peak_.compare_exchange_strong(peak, total_->load())) return;
  if (give_back_.action) {
    give_back_.action();
  } else {
    ::malloc_trim(0);
  }
}

std::shared_ptr<OutputBudget> OutputBudget::process() {
  static const auto budget = std::make_shared<OutputBudget>();
  return budget;
}

std::size_t OutputBudget::queued_bytes() const {
  return total_->load();
}

void OutputBudget::enter(ChannelState* channel) {
  std::lock_guard held(mutex_);
  channels_.push_back(channel);
}

void OutputBudget::leave(ChannelState* channel) {
  std::lock_guard held(mutex_);
  std::erase(channels_, channel);
}

void OutputBudget::settle() {
  std::lock_guard held(mutex_);
  while (total_->load() > limit_) {
    ChannelState* slowest = nullptr;
    std::size_t most = 0;
    for (ChannelState* channel : channels_) {
      std::lock_guard counting(channel->mutex);
      if (!channel->cut && channel->counted > most) {
        most = channel->counted;
        slowest = channel;
      }
    }
    if (slowest == nullptr) break;
    {
      std::lock_guard counting(slowest->mutex);
      slowest->cut = true;
      slowest->uncount(slowest->counted);
    }
    // Wakes the connection, which sees the cut and ends; its close drops
    // what was queued and gives the memory back.
    slowest->queue.finish();
  }
}

bool ClientSink::send(std::string text) const {
  if (!state_) return false;
  {
    std::lock_guard counting(state_->mutex);
    if (state_->cut) return false;
    const std::size_t size = text.size();
    switch (state_->queue.push(std::move(text))) {
      case detail::Queue::Pushed::queued:
        state_->counted += size;
        state_->total->fetch_add(size);
        state_->peak = std::max(state_->peak, state_->counted);
        break;
      case detail::Queue::Pushed::overflow:
        state_->uncount(state_->counted);
        return false;
      default:
        return false;
    }
  }
  OutputBudget& budget = *state_->budget;
  budget.note_queued();
  if (budget.queued_bytes() <= budget.limit_) return true;
  budget.settle();
  std::lock_guard counting(state_->mutex);
  return !state_->cut;
}

bool CloseSignal::raise() const {
  if (!state_) return false;
  return state_->queue.finish();
}

ClientChannel::ClientChannel() : ClientChannel(OutputBudget::process()) {}

ClientChannel::ClientChannel(std::shared_ptr<OutputBudget> budget) {
  auto total = budget->total_;
  state_ = std::make_shared<ChannelState>(std::move(budget), std::move(total));
  state_->budget->enter(state_.get());
}

ClientChannel::~ClientChannel() {
  close();
}

void ClientChannel::close() {
  if (std::exchange(state_->closed, true)) return;
  state_->budget->leave(state_.get());
  state_->queue.close();
  bool was_large = false;
  {
    std::lock_guard counting(state_->mutex);
    state_->uncount(state_->counted);
    was_large = state_->peak > detail::trim_after;
  }
  if (was_large) ::malloc_trim(0);
  state_->budget->note_left();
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
  if (overflowed()) return {Next::Kind::overflow, {}};
  if (state_->queue.finishing()) return {Next::Kind::close, {}};
  detail::Queue::Batch batch = state_->queue.take(1);
  if (batch.items.empty()) return {};
  {
    std::lock_guard counting(state_->mutex);
    state_->uncount(batch.items.front().size());
  }
  state_->budget->note_left();
  return {Next::Kind::text, std::move(batch.items.front())};
}

bool ClientChannel::overflowed() const {
  {
    std::lock_guard counting(state_->mutex);
    if (state_->cut) return true;
  }
  return state_->queue.overflowed();
}

std::deque<std::string> ClientChannel::take_all() {
  detail::Queue::Batch batch = state_->queue.take();
  std::size_t bytes = 0;
  for (const std::string& text : batch.items) bytes += text.size();
  {
    std::lock_guard counting(state_->mutex);
    state_->uncount(bytes);
  }
  state_->budget->note_left();
  return {std::make_move_iterator(batch.items.begin()), std::make_move_iterator(batch.items.end())};
}

}  // namespace remote
