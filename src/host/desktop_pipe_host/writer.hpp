// A connection's writer: puts the queued frames on the wire in order,
// signalling each acknowledged frame once written. It ends when the queue
// is finished and empty (the last producer is gone), when a write fails
// (what waits is dropped, later sends are refused), or when the queue
// passes its bound: the connection is then closed, and the application
// reconnects and replays by offset.
#pragma once

#include <memory>

#include "host/desktop_pipe_host/outgoing.hpp"
#include "host/desktop_pipe_host/pipe.hpp"

namespace desktop_pipe {

// Starts the writer on the pipe's strand.
void start_writer(std::shared_ptr<Pipe> pipe, OutgoingQueue::Consumer outgoing);

}  // namespace desktop_pipe
