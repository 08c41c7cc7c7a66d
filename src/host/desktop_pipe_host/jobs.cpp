/*
 * Runs queued jobs one after another on a detached thread, which ends when the queue yields no
 * further item.
 */
#include "host/desktop_pipe_host/jobs.hpp"

#include <exception>
#include <optional>

#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"

namespace desktop_pipe {

std::pair<JobQueue::Producer, JobQueue::Consumer> make_jobs() {
  return JobQueue::make(JobQueue::Bound{});
}

void inline_worker(JobQueue::Consumer jobs) {
  for (;;) {
    // Declared inside the loop so that a finished job and its captures are destroyed before the
    // next wait.
    std::optional<Job> job;
    if (jobs.queue().wait_pop(job) != JobQueue::Popped::item) return;
    try {
      // Calling an empty std::function would throw, so an empty job is skipped.
      if (*job) (*job)();
    } catch (const std::exception& failure) {
      // One failed job must not end the lane that every window types on.
      debug::log("desktop-pipe", std::string("a desktop job failed: ") + failure.what());
    }
  }
}

void start_lane(std::string tag, JobQueue::Consumer jobs) {
  std::thread(debug::with_thread_tag(std::move(tag), [jobs = std::move(jobs)]() mutable {
    inline_worker(std::move(jobs));
  })).detach();
}

}  // namespace desktop_pipe
