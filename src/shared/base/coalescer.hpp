// Runs of one idempotent pass that many threads ask for at once (a full
// state broadcast): each caller returns once a pass that began after its
// call has ended, yet callers that arrive while a pass runs share the one
// pass that follows it. A burst of N requests costs two passes, not N, and
// every caller still knows its change went out before it returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace base {

class Coalescer {
 public:
  Coalescer() = default;
  Coalescer(const Coalescer&) = delete;
  Coalescer& operator=(const Coalescer&) = delete;

  // Runs `pass` on this thread, or waits for a pass another caller runs
  // that began after this call. Called from inside a pass on the same
  // thread, it runs `pass` again at once. The caller must hold no lock that
  // `pass` takes. A pass that throws ends only its runner's call; the
  // waiters then run one of their own.
  void run(const std::function<void()>& pass);

  // Callers waiting for a pass to begin or end, for tests.
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;  // a leaf: `pass` runs after its release
  std::condition_variable done_;
  std::uint64_t asked_ = 0;   // calls so far
  std::uint64_t served_ = 0;  // calls a finished pass began after
  bool running_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace base
