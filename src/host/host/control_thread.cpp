/*
 * Runs the control server on its own thread and ends it by writing to a duplicated stop
 * descriptor, then joining.
 */
#include "host/host/control_thread.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "shared/control/server.hpp"
#include "shared/debug/thread_tag.hpp"

namespace host {

ControlThread& ControlThread::operator=(ControlThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would terminate the process.
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void ControlThread::stop() {
  if (!thread_.joinable()) return;
  // The same wake-up Bound::stop gives: the server watches this descriptor.
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
  thread_.join();
  stop_.reset();
}

ControlThread spawn_control_thread(control::Claim claim,
                                   std::shared_ptr<control::OpHandler> handler) {
  ControlThread running;
  // Taken before the claim moves into the thread; the duplicate keeps `stop_` valid whatever the
  // server does with its own descriptor.
  running.stop_ =
      platform::posix::UniqueFd(::fcntl(claim.bound().stop_event(), F_DUPFD_CLOEXEC, 0));
  running.thread_ = std::thread(debug::with_thread_tag(
      "control", [bound = std::move(claim).into_bound(), handler = std::move(handler)]() mutable {
        control::serve(std::move(bound), std::move(handler));
      }));
  return running;
}

}  // namespace host
