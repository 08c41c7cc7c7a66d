// The link thread's running loop on its own Asio context: the read side
// turns the stream into frames for the handler; the write side sends
// whatever is queued, one write in flight at a time.
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <string>
#include <vector>

#include "host/pty_client/link_thread.hpp"

namespace pty_client {

namespace proto = keeper_protocol;
namespace asio = boost::asio;

namespace {

// The running loop: both directions at once on one context.
class Connection {
 public:
  Connection(asio::io_context& context, int fd, std::shared_ptr<detail::SendQueue> queue,
             proto::FrameReader& reader, LinkHandler& handler)
      : socket_(context), queue_(std::move(queue)), reader_(reader), handler_(handler) {
    boost::system::error_code error;
    socket_.assign(asio::local::stream_protocol(), fd, error);
    if (error) {
      ::close(fd);
      stopped_ = true;
    }
  }

  void start(std::deque<proto::Frame> early) {
    for (auto& frame : early) handler_.on_frame(std::move(frame));
    if (stopped_) return;
    read();
    drain();
  }

  void drain() {
    if (stopped_ || writing_) return;
    // The frames are written where they are, in one gathered write: the
    // bytes of an input frame are not copied again on their way out.
    detail::SendQueue::Batch batch = queue_->take();
    if (batch.items.empty()) {
      if (batch.finished) stop();  // every sender is gone, or the keeper stopped reading
      return;
    }
    out_ = std::move(batch.items);
    buffers_.clear();
    std::size_t bytes = 0;
    for (const auto& frame : out_) {
      buffers_.push_back(asio::buffer(frame));
      bytes += frame.size();
    }
    writing_ = true;
    asio::async_write(socket_, buffers_,
                      [this, bytes](boost::system::error_code error, std::size_t) {
                        writing_ = false;
                        queue_->written(bytes);
                        if (error) {
                          stop();
                          return;
                        }
                        drain();
                      });
  }

 private:
  void read() {
    socket_.async_read_some(
        asio::buffer(in_), [this](boost::system::error_code error, std::size_t got) {
          if (error) {
            stop();  // the end of the stream, or a failed read: the connection is over
            return;
          }
          std::deque<proto::Frame> frames;
          bool failed = false;
          collect_frames(reader_, std::string_view(in_.data(), got), frames, failed);
          for (auto& frame : frames) handler_.on_frame(std::move(frame));
          if (failed) {
            stop();
            return;
          }
          read();
        });
  }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
  }

  asio::local::stream_protocol::socket socket_;
  std::shared_ptr<detail::SendQueue> queue_;
  proto::FrameReader& reader_;
  LinkHandler& handler_;
  std::array<char, 64 * 1024> in_{};
  std::vector<std::string> out_;
  std::vector<asio::const_buffer> buffers_;
  bool writing_ = false;
  bool stopped_ = false;
};

}  // namespace

void LinkThread::run_connected(platform::posix::UniqueFd fd,
                               std::shared_ptr<detail::SendQueue> queue) {
  asio::io_context context(1);
  {
    Connection connection(context, fd.release(), queue, reader, handler);
    queue->set_wake(
        [&context, &connection] { asio::post(context, [&connection] { connection.drain(); }); });
    connection.start(std::move(early));
    context.run();
    // Nothing may reach the context from now on; frames sent later are dropped.
    queue->close();
  }
}

}  // namespace pty_client
