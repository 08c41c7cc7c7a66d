/*
 * Connects to the control socket, sends a request line and blocks on poll until the matching
 * answer or the deadline. A Client is built only after control::unix::verify_server has accepted
 * the peer, so no request goes out earlier. Received bytes pass from recv into inbox_, then
 * through reader_, which cuts them into the lines that call_streaming parses. Both outlive a
 * single call.
 */
#include "shared/control/client.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "shared/control/protocol.hpp"
#include "shared/control/unix.hpp"

namespace control::client {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up, for poll.
int poll_timeout(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // With 0.4 ms left this gives 1; rounding down would give 0 and let the wait end before the
  // deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

enum class Wait { ready, timed_out, failed };

// The timeout is worked out again after an interrupting signal, so signals cannot stretch the wait
// past the deadline. A hang-up or socket error also counts as ready; the recv or send that follows
// reports it.
Wait wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd wait{fd, events, 0};
    int n = ::poll(&wait, 1, poll_timeout(deadline));
    if (n > 0) return Wait::ready;
    if (n == 0) return Wait::timed_out;
    if (errno != EINTR) return Wait::failed;
  }
}

std::string os_error(int error) {
  return std::system_category().message(error);
}

}  // namespace

base::Result<Client, ClientError> Client::connect(std::string_view endpoint,
                                                  std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  auto opened = control::unix::open(endpoint, deadline);
  if (!opened) return std::move(opened).take_error();
  auto stream = std::move(opened).value();
  auto verified = control::unix::verify_server(stream.get());
  if (!verified) return std::move(verified).take_error();
  return Client(std::move(stream), *verified);
}

base::Result<Client, ClientError> connect_control(std::chrono::milliseconds limit) {
  return Client::connect(control::endpoint, limit);
}

Client::Result Client::call(std::string_view op, const nlohmann::json& args,
                            std::chrono::milliseconds limit) {
  return call_streaming(op, args, limit, nullptr);
}

Client::Read Client::read_line(Clock::time_point deadline, std::string& line, std::string& error) {
  char chunk[16384];
  for (;;) {
    // When two lines arrive in one recv, put takes only the first and the second stays here, so
    // the next read finds it without touching the socket.
    if (!inbox_.empty()) inbox_.erase(0, reader_.put(inbox_));
    if (reader_.state() == LineReader::State::line) {
      line = reader_.take_line();
      return Read::line;
    }
    if (reader_.state() != LineReader::State::need_more) {
      error = std::string(LineReader::error_text(reader_.state()));
      return Read::failed;
    }
    switch (wait_for(stream_.get(), POLLIN, deadline)) {
      case Wait::timed_out:
        return Read::timed_out;
      case Wait::failed:
        error = os_error(errno);
        return Read::failed;
      case Wait::ready:
        break;
    }
    // Does not block: if poll's readiness proves stale, EAGAIN leads back to the wait, which keeps
    // the deadline.
    ssize_t n = ::recv(stream_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      error = os_error(errno);
      return Read::failed;
    }
    if (n == 0) {
      if (auto last = reader_.finish()) {
        line = std::move(*last);
        return Read::line;
      }
      // finish() leaves need_more when nothing was pending but not_utf8 when the unterminated tail
      // was invalid, so the state tells a plain end from a failure.
      if (reader_.state() != LineReader::State::need_more) {
        error = std::string(LineReader::error_text(reader_.state()));
        return Read::failed;
      }
      return Read::end;
    }
    inbox_.append(chunk, static_cast<std::size_t>(n));
  }
}

Client::Result Client::call_streaming(std::string_view op, const nlohmann::json& args,
                                      std::chrono::milliseconds limit,
                                      const EventCallback& on_event) {
  // A late answer to the call that timed out, or the unsent rest of its request, would mix with
  // this call's lines, so the connection is not used again.
  if (poisoned_) return ClientError::unexpected("an earlier call on this connection timed out");
  auto deadline = Clock::now() + limit;
  std::uint64_t id = next_id_++;
  auto timed_out = [this] {
    poisoned_ = true;
    return ClientError::timeout();
  };

  std::string request = encode_request(id, op, args);
  std::string_view unsent = request;
  while (!unsent.empty()) {
    switch (wait_for(stream_.get(), POLLOUT, deadline)) {
      case Wait::timed_out:
        return timed_out();
      case Wait::failed:
        return ClientError::io(os_error(errno));
      case Wait::ready:
        break;
    }
    // With MSG_NOSIGNAL a closed peer gives EPIPE instead of a SIGPIPE, which by default would end
    // the process.
    ssize_t n = ::send(stream_.get(), unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ClientError::io(os_error(errno));
    }
    unsent.remove_prefix(static_cast<std::size_t>(n));
  }

  for (;;) {
    std::string line, error;
    switch (read_line(deadline, line, error)) {
      case Read::timed_out:
        return timed_out();
      case Read::end:
        return ClientError::io("the host closed the pipe before answering");
      case Read::failed:
        return ClientError::io(error);
      case Read::line:
        break;
    }
    auto parsed = parse_server_line(line);
    if (!parsed) return ClientError::unexpected("unreadable reply: " + parsed.error());
    // Events do not extend the time limit: the next read uses the same deadline.
    if (auto* event = std::get_if<Event>(&*parsed); event != nullptr && event->id == id) {
      if (on_event) on_event(event->event, event->data);
      continue;
    }
    auto* response = std::get_if<Response>(&*parsed);
    // A response without an id fails this test too, since an empty optional differs from every
    // number.
    if (response == nullptr || response->id != id) {
      return ClientError::unexpected("a line for another request: " + describe(*parsed));
    }
    auto result = std::move(*response).into_result();
    if (!result) return ClientError::op(std::move(result).take_error());
    return std::move(result).value();
  }
}

}  // namespace control::client
