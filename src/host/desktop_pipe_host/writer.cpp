#include "host/desktop_pipe_host/writer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>
#include <vector>

#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace desktop_pipe {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Frames gathered into one write: many small output frames cost one system
// call, and one write stays a bounded amount of memory past the queue.
constexpr std::size_t batch_items = 256;

asio::awaitable<void> write_loop(std::shared_ptr<Pipe> pipe, OutgoingQueue::Consumer outgoing) {
  std::vector<asio::const_buffer> buffers;
  for (;;) {
    OutgoingQueue::Batch batch = outgoing.queue().take(batch_items);
    if (batch.items.empty()) {
      if (batch.finished) break;
      pipe->wake.expires_at(asio::steady_timer::time_point::max());
      error_code ignored;
      co_await pipe->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    buffers.clear();
    std::size_t bytes = 0;
    for (const Outgoing& item : batch.items) {
      buffers.push_back(asio::buffer(item.frame));
      bytes += item.frame.size();
    }
    error_code error;
    co_await asio::async_write(pipe->socket, buffers,
                               asio::redirect_error(asio::use_awaitable, error));
    // A unix socket has no buffer of its own to flush: written is sent. The
    // bytes stop counting before anyone hears of it, so a frame's `written`
    // sees the queue without them.
    outgoing.queue().written(bytes);
    for (Outgoing& item : batch.items) {
      if (item.written) item.written();
    }
    if (error) break;
  }
  if (outgoing.queue().overflowed()) {
    debug::log("desktop-pipe", debug::format("the client fell more than {} bytes behind; closing",
                                             queued_bytes_limit));
  }
  outgoing.reset();
  // The connection ends with its writer: a client that is not written to
  // any more must learn it and reconnect.
  pipe->close();
}

}  // namespace

void start_writer(std::shared_ptr<Pipe> pipe, OutgoingQueue::Consumer outgoing) {
  auto executor = pipe->socket.get_executor();
  std::weak_ptr<Pipe> weak = pipe;
  outgoing.queue().set_wake([executor, weak, &queue = outgoing.queue()] {
    const bool overflowed = queue.overflowed();
    asio::post(executor, [weak, overflowed] {
      auto pipe = weak.lock();
      if (!pipe) return;
      // A client that stopped reading holds the write in flight; past the
      // bound the socket shuts, which ends that write at once.
      if (overflowed) pipe->close();
      pipe->wake.cancel();
    });
  });
  asio::co_spawn(executor, write_loop(std::move(pipe), std::move(outgoing)), asio::detached);
}

}  // namespace desktop_pipe
