// Gives memory back once a burst of connections has gone. Each connection
// frees what it held when it ends, but the allocator keeps the freed pages
// in its per-thread arenas: after a few hundred connections at once (a
// runaway script, a flood from another process) the host would stay that
// much larger for the rest of its life.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace remote {

class BurstTrim {
 public:
  // Fewer connections than this at once are an ordinary day's.
  static constexpr std::size_t burst_connections = 64;

  // `give_back` runs once a burst has fallen to a quarter of its peak; by
  // default the allocator hands its free pages back, on the blocking pool.
  explicit BurstTrim(std::size_t burst = burst_connections, std::function<void()> give_back = {});

  // One connection open; it counts as closed when the last copy of the
  // returned handle goes. Any thread.
  std::shared_ptr<void> open();

 private:
  struct Count {
    std::mutex mutex;  // a leaf; `give_back` runs after it is released
    std::size_t open = 0;
    std::size_t peak = 0;
  };
  static void close(const std::shared_ptr<Count>& count, std::size_t burst,
                    const std::function<void()>& give_back);

  const std::size_t burst_;
  const std::function<void()> give_back_;
  // Shared with the handles, which may outlive this object.
  const std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace remote
