/*
 * Counts open connections through shared handles and remembers their peak. Each handle's release
 * lowers the count under the mutex, and the release that ends a large enough burst runs the
 * give-back action.
 */
#include "host/remote/burst_trim.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "host/rt/rt.hpp"

namespace remote {

namespace {

void trim_on_pool() {
  rt::spawn_blocking([] { ::malloc_trim(0); });
}

}  // namespace

BurstTrim::BurstTrim(std::size_t burst, std::function<void()> give_back)
    : burst_(burst), give_back_(give_back ? std::move(give_back) : trim_on_pool) {}

std::shared_ptr<void> BurstTrim::open() {
  {
    std::lock_guard held(count_->mutex);
    ++count_->open;
    count_->peak = std::max(count_->peak, count_->open);
  }
  // The deleter runs even for a null pointer, and it captures copies, not this object.
  return std::shared_ptr<void>(nullptr, [count = count_, burst = burst_, give_back = give_back_](
                                            void*) { close(count, burst, give_back); });
}

void BurstTrim::close(const std::shared_ptr<Count>& count, std::size_t burst,
                      const std::function<void()>& give_back) {
  {
    std::lock_guard held(count->mutex);
    --count->open;
    // With a burst of 64 and a peak of 100, the close that leaves 25 open passes.
    if (count->peak < burst || count->open > count->peak / 4) return;
    // The next burst is measured from here.
    count->peak = count->open;
  }
  give_back();
}

}  // namespace remote
