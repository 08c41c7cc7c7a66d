// The desktop pipe's ordered lane: a job queue with one thread, "desktop-ops",
// that runs its jobs one after another in the order they were queued: the
// inline desktop operations of every connection, and the bookkeeping of
// applications coming and going. On one lane a detach and the next attach
// after a quick reconnect cannot overtake each other, and a new
// application's calls find its windows registered.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "shared/base/outbound_queue.hpp"

namespace desktop_pipe {

using Job = std::function<void()>;
// Unbounded: jobs are small, and dropping one would lose a keystroke.
using JobQueue = base::OutboundQueue<Job>;

std::pair<JobQueue::Producer, JobQueue::Consumer> make_jobs();

// Runs the jobs in arrival order until every producer is gone and the queue
// is empty. The body of a lane's thread.
void inline_worker(JobQueue::Consumer jobs);

// A thread tagged `tag` running inline_worker; detached.
void start_lane(std::string tag, JobQueue::Consumer jobs);

// The lanes a connection hands its work to.
struct Lanes {
  JobQueue::Producer inline_ops;  // "desktop-ops"
};

}  // namespace desktop_pipe
