#include "keeper/input_queue.hpp"

#include <utility>

namespace keeper {

namespace {

using Queue = base::OutboundQueue<std::string>;

}  // namespace

// Past the bound only the offered block is dropped: the blocks already
// queued are typed input the program may still take.
InputQueue::InputQueue(std::size_t byte_limit)
    : blocks_(Queue::Bound{
          byte_limit, [](const std::string& block) { return block.size() + block_cost; },
          Queue::WhenFull::refuse, Queue::Counted::until_taken, Queue::Wake::always}) {}

bool InputQueue::offer(std::string block) {
  return blocks_.push(std::move(block)) == Queue::Pushed::queued;
}

std::optional<std::string> InputQueue::next() {
  Queue::Batch batch = blocks_.wait_take(std::chrono::steady_clock::time_point::max(), 1);
  if (batch.items.empty()) return std::nullopt;
  return std::move(batch.items.front());
}

}  // namespace keeper
