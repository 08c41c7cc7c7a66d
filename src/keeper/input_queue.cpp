#include "keeper/input_queue.hpp"

#include <utility>

namespace keeper {

namespace {

using Blocks = base::OutboundQueue<std::string>;

}  // namespace

// Past the bound only the offered block is dropped: the blocks already
// queued are typed input the program may still take.
InputQueue::InputQueue(std::size_t byte_limit)
    : blocks_(Blocks::Bound{
          byte_limit, [](const std::string& block) { return block.size() + block_cost; },
          Blocks::WhenFull::refuse, Blocks::Counted::until_taken, Blocks::Wake::always}) {}

bool InputQueue::offer(std::string block) {
  return blocks_.push(std::move(block)) == Blocks::Pushed::queued;
}

std::optional<std::string> InputQueue::next() {
  Blocks::Batch batch = blocks_.wait_take(std::chrono::steady_clock::time_point::max(), 1);
  if (batch.items.empty()) return std::nullopt;
  return std::move(batch.items.front());
}

}  // namespace keeper
