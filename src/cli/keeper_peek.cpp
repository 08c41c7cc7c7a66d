#include "cli/keeper_peek.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "shared/keeper_pipe/pipe.hpp"
#include "shared/keeper_protocol/frame.hpp"

namespace cli {
namespace {

namespace protocol = keeper_protocol;
using Clock = std::chrono::steady_clock;

constexpr const char* no_answer = "the terminal keeper did not answer";

// One connection to the keeper, read frame by frame against the exchange's
// deadline. A keeper that accepts but never answers must not hold the
// command line longer than the limit, so every read waits in poll first.
class Exchange {
 public:
  Exchange(platform::posix::UniqueFd stream, Clock::time_point deadline)
      : stream_(std::move(stream)), deadline_(deadline) {}

  base::Result<void> send(const protocol::Control& message) {
    if (!protocol::write_all(stream_.get(), protocol::encode_control(message))) {
      return base::fail(std::strerror(errno));
    }
    return {};
  }

  // Reads until a control message of type T arrives; every other frame
  // (output of a session, an unreadable frame, another message) is skipped.
  template <class T>
  base::Result<T> until() {
    for (;;) {
      auto frame = next();
      if (!frame) return std::move(frame).take_error();
      if (!*frame) continue;
      const auto* message = std::get_if<protocol::Control>(&**frame);
      if (message == nullptr) continue;
      if (const auto* wanted = std::get_if<T>(message)) return *wanted;
    }
  }

 private:
  base::Result<std::optional<protocol::Frame>> next() {
    for (;;) {
      if (reader_.done()) return reader_.take();
      if (reader_.failed()) return base::fail(reader_.error());
      if (begin_ < pending_.size()) {
        begin_ += reader_.put(std::string_view(pending_).substr(begin_));
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return base::fail(no_answer);
      pollfd wait{stream_.get(), POLLIN, 0};
      int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return base::fail(std::strerror(errno));
      if (ready == 0) return base::fail(no_answer);
      char buffer[1 << 14];
      ssize_t n = ::read(stream_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::fail(std::strerror(errno));
      if (n == 0) return base::fail("the connection closed");
      pending_.assign(buffer, static_cast<std::size_t>(n));
      begin_ = 0;
    }
  }

  platform::posix::UniqueFd stream_;
  Clock::time_point deadline_;
  protocol::FrameReader reader_;
  std::string pending_;
  std::size_t begin_ = 0;
};

KeeperHeld held_from(const protocol::control::Welcome& welcome) {
  KeeperHeld held;
  held.app_pid = welcome.app_pid;
  for (const auto& session : welcome.sessions) {
    if (!session.exited) ++held.sessions;
  }
  held.keeper_pid = welcome.host_pid;
  held.protocol = welcome.protocol;
  return held;
}

// Connects within the limit and trades the hello for the welcome; none
// when no keeper serves the endpoint. The connection closes when the
// exchange goes, on success or failure.
base::Result<std::optional<std::pair<std::unique_ptr<Exchange>, protocol::control::Welcome>>>
welcomed() {
  using Welcomed = std::pair<std::unique_ptr<Exchange>, protocol::control::Welcome>;
  const auto deadline = Clock::now() + without_host::limit;
  auto connected = keeper_pipe::connect();
  if (auto* error = std::get_if<keeper_pipe::ConnectError>(&connected)) {
    if (error->kind() == keeper_pipe::ConnectError::Kind::not_running) {
      return std::optional<Welcomed>();
    }
    return base::fail(error->text());
  }
  if (Clock::now() >= deadline) return base::fail(no_answer);
  auto exchange = std::make_unique<Exchange>(
      std::move(std::get<platform::posix::UniqueFd>(connected)), deadline);
  if (auto sent = exchange->send(keeper_pipe::app_hello(protocol::Role::replace)); !sent) {
    return std::move(sent).take_error();
  }
  auto welcome = exchange->until<protocol::control::Welcome>();
  if (!welcome) return std::move(welcome).take_error();
  return std::optional<Welcomed>(Welcomed{std::move(exchange), std::move(*welcome)});
}

}  // namespace

namespace without_host {

base::Result<std::optional<KeeperHeld>> peek() {
  auto met = welcomed();
  if (!met) return std::move(met).take_error();
  if (!*met) return std::optional<KeeperHeld>();
  return std::optional<KeeperHeld>(held_from((*met)->second));
}

base::Result<std::optional<std::uint32_t>> refresh(std::uint32_t app_pid) {
  auto met = welcomed();
  if (!met) return std::move(met).take_error();
  if (!*met) return base::fail("no terminal keeper is running");
  auto& [exchange, welcome] = **met;
  if (welcome.protocol < refresh_protocol) {
    return base::fail("the terminal keeper (pid " + std::to_string(welcome.host_pid) +
                      ") is from an earlier version");
  }
  if (auto sent = exchange->send(protocol::control::Refresh{app_pid}); !sent) {
    return std::move(sent).take_error();
  }
  auto answer = exchange->until<protocol::control::Refreshing>();
  if (!answer) return std::move(answer).take_error();
  return answer->app_pid;
}

}  // namespace without_host

std::optional<KeeperHeld> LiveKeeper::peek() {
  auto held = without_host::peek();
  if (!held) return std::nullopt;
  return *held;
}

base::Result<std::optional<std::uint32_t>> LiveKeeper::refresh(std::uint32_t app_pid) {
  return without_host::refresh(app_pid);
}

}  // namespace cli
