// Blocking socket I/O with deadlines: every wait is a poll bounded by the
// time left, every transfer non-blocking, so a client that stops reading or
// writing cannot hold the pool thread beyond the limits.
#include "host/files_server/connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "host/files_server/request.hpp"

namespace files_server {

namespace {

using Clock = std::chrono::steady_clock;

base::Error system_error(int error) {
  return base::fail(std::strerror(error));
}

}  // namespace

// The limits are copied into the connection, so the caller's object may change or go away
// afterwards. The socket is moved in and closed with this object unless finish() or reset() closes
// it sooner.
Connection::Connection(platform::posix::UniqueFd socket, const Limits& limits)
    : socket_(std::move(socket)), limits_(limits) {}

// Waits until the socket reports something or the deadline passes. The time left is worked out
// afresh on each round, so a signal that interrupts poll does not lengthen the wait. The reported
// events are not looked at: an error or hang-up also counts as ready, and the caller's next recv
// or send brings it to light.
Connection::Wait Connection::wait_for(short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so less than one millisecond left already counts as timed out.
    if (left <= 0) return Wait::timed_out;
    pollfd entry{socket_.get(), events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready > 0) return Wait::ready;
    if (ready == 0) return Wait::timed_out;
    // Callers read errno after `failed`, so nothing that could change it may run between here and
    // there.
    if (errno != EINTR) return Wait::failed;
  }
}

// Tries the socket first and polls only when it is empty, so bytes already there are returned even
// past the deadline. A result of 0 is the end of the stream, not an error.
base::Result<std::size_t> Connection::receive(char* out, std::size_t size,
                                              Clock::time_point deadline, std::string_view late) {
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), out, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return system_error(errno);
    switch (wait_for(POLLIN, deadline)) {
      case Wait::ready:
        break;
      case Wait::timed_out:
        return base::fail(std::string(late));
      case Wait::failed:
        return system_error(errno);
    }
  }
}

base::Result<std::string> Connection::read_head() {
  // One deadline covers the whole head, so sending it a byte at a time gains a client nothing.
  const Clock::time_point deadline = Clock::now() + limits_.head_time;
  HeadScanner scanner;
  for (;;) {
    auto got =
        receive(buffer_, sizeof buffer_, deadline, "the client did not send its request in time");
    if (!got) return std::move(got).take_error();
    if (*got == 0) return base::fail(std::string(head_failure(HeadScanner::State::need_more)));
    const HeadScanner::Step step = scanner.put(std::string_view(buffer_, *got));
    if (step.state == HeadScanner::State::complete) {
      // Bytes past the head belong to the body. If the last piece holds 300 bytes and the head
      // ends after 100, read_body first hands out bytes 100 to 299.
      buffered_begin_ = step.consumed;
      buffered_end_ = *got;
      return scanner.head();
    }
    if (step.state != HeadScanner::State::need_more) {
      return base::fail(std::string(head_failure(step.state)));
    }
  }
}

base::Result<std::size_t> Connection::read_body(char* out, std::size_t size) {
  // Returns what is buffered without topping it up from the socket, so a short count does not mean
  // the end.
  if (buffered_begin_ < buffered_end_) {
    const std::size_t take = std::min(size, buffered_end_ - buffered_begin_);
    std::memcpy(out, buffer_ + buffered_begin_, take);
    buffered_begin_ += take;
    return take;
  }
  return receive(out, size, Clock::now() + limits_.idle_time, "the connection stalled");
}

base::Result<void> Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent =
        ::send(socket_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return system_error(errno);
    // Each wait gets a fresh deadline: the limit bounds a pause, not the whole transfer.
    switch (wait_for(POLLOUT, Clock::now() + limits_.idle_time)) {
      case Wait::ready:
        break;
      case Wait::timed_out:
        return base::fail("the connection stalled");
      case Wait::failed:
        return system_error(errno);
    }
  }
  return {};
}

void Connection::finish() {
  if (!socket_) return;
  ::shutdown(socket_.get(), SHUT_RDWR);
  socket_.reset();
}

void Connection::reset() {
  if (!socket_) return;
  // Closing with a zero linger sends a reset at once; a shutdown first would
  // send a clean end ahead of it.
  const linger immediate{1, 0};
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
  socket_.reset();
}

base::Result<void> copy_body(Connection& connection, std::uint64_t count,
                             const std::function<base::Result<void>(std::string_view)>& sink) {
  const auto buffer = std::make_unique<char[]>(copy_buffer_size);
  std::uint64_t left = count;
  while (left > 0) {
    // Never asks for more than is left: 100000 bytes take at least two reads, of up to 65536 and
    // then 34464.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, copy_buffer_size));
    auto got = connection.read_body(buffer.get(), want);
    if (!got) return std::move(got).take_error();
    if (*got == 0) return base::fail("the stream ended " + std::to_string(left) + " bytes early");
    base::Result<void> taken = sink(std::string_view(buffer.get(), *got));
    if (!taken) return taken;
    left -= *got;
  }
  return {};
}

}  // namespace files_server
