// A control server on a thread of the test, with a small handler whose
// operations exercise the server's paths, and a raw line client.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/rt/rt.hpp"
#include "shared/control/line_reader.hpp"
#include "shared/control/server.hpp"
#include "shared/control/unix.hpp"
#include "shared/ipc/test_support.hpp"

namespace control_harness {

using namespace std::chrono_literals;
using nlohmann::json;

// Operations:
//   hello                     {"mode":"headless","pid":<pid>,"peer":<peer pid>,"sessionId":null}
//   echo                      the arguments
//   stream {"count":n}        n events "tick" with 0..n-1 from the blocking pool, then "done"
//   sleep {"ms":n}            answers "slept" after n ms
//   hold                      event "holding", then answers "released" once
//                             release() was called; counts a client that
//                             hangs up meanwhile
//   fail                      failed "it broke"
//   throw                     an exception escapes
//   stop                      {"pid"} and an after-answer action that records when it ran
class TestOps : public control::OpHandler {
 public:
  std::atomic<int> stops{0};
  std::atomic<int> hung_up{0};              // "hold" requests whose client hung up
  std::atomic<std::int64_t> stop_at_ms{0};  // steady clock, when the action ran

  // Lets every "hold" operation, running or still to come, answer.
  void release() {
    std::lock_guard lock(held_mutex_);
    released_ = true;
    held_.notify_all();
  }

  boost::asio::awaitable<control::OpOutcome> handle(control::Request request,
                                                    std::optional<std::uint32_t> peer_pid,
                                                    control::EventSink events,
                                                    std::uint64_t) override {
    using control::OpOutcome;
    const auto& op = request.op;
    if (op == "hello") {
      co_return OpOutcome{json{{"pid", ::getpid()},
                               {"sessionId", nullptr},
                               {"mode", "headless"},
                               {"peer", peer_pid.value_or(0)}},
                          nullptr};
    }
    if (op == "echo") co_return OpOutcome{request.args, nullptr};
    if (op == "stream") {
      int count = request.args.value("count", 0);
      auto work = rt::spawn_blocking([events, count] {
        for (int i = 0; i < count; ++i) events.emit("tick", i);
      });
      co_await std::move(work).join();
      co_return OpOutcome{json("done"), nullptr};
    }
    if (op == "sleep") {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      std::chrono::milliseconds(request.args.value("ms", 0)));
      co_await timer.async_wait(boost::asio::use_awaitable);
      co_return OpOutcome{json("slept"), nullptr};
    }
    if (op == "hold") {
      events.on_gone([this] { ++hung_up; });
      events.emit("holding", nullptr);
      auto work = rt::spawn_blocking([this] {
        std::unique_lock lock(held_mutex_);
        held_.wait(lock, [this] { return released_; });
      });
      co_await std::move(work).join();
      co_return OpOutcome{json("released"), nullptr};
    }
    if (op == "fail") co_return OpOutcome{control::OpError::make("failed", "it broke"), nullptr};
    if (op == "throw") throw std::runtime_error("boom");
    if (op == "stop") {
      co_return OpOutcome{json{{"pid", ::getpid()}}, [this] {
                            stop_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count();
                            ++stops;
                          }};
    }
    co_return OpOutcome{
        control::OpError::make(control::codes::unknown_op, op + " is not an op this host knows"),
        nullptr};
  }

 private:
  std::mutex held_mutex_;
  std::condition_variable held_;
  bool released_ = false;
};

// control::serve on its own thread over a private runtime directory.
class RunningServer {
 public:
  explicit RunningServer(std::shared_ptr<control::OpHandler> handler,
                         std::string endpoint = std::string(control::endpoint)) {
    auto bound = control::unix::bind(endpoint);
    if (!std::holds_alternative<ipc::unix::Bound>(bound)) throw std::runtime_error("bind failed");
    auto& b = std::get<ipc::unix::Bound>(bound);
    stop_ = ::fcntl(b.stop_event(), F_DUPFD_CLOEXEC, 0);
    thread_ = std::thread(
        [b = std::move(b), handler]() mutable { control::serve(std::move(b), handler); });
  }
  ~RunningServer() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
  }

 private:
  int stop_ = -1;
  std::thread thread_;
};

// Writes raw bytes and reads raw lines, with a deadline on each read.
class RawClient {
 public:
  RawClient() {
    auto opened = control::unix::open(control::endpoint, std::chrono::steady_clock::now() + 5s);
    if (opened) fd_ = std::move(opened).value();
  }
  bool connected() const { return fd_.valid(); }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The next line; "" at end of stream or when nothing came in time.
  std::string line(std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (!inbox_.empty()) inbox_.erase(0, reader_.put(inbox_));
      if (reader_.state() == control::LineReader::State::line) return reader_.take_line();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1) return "";
      char chunk[65536];
      ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      inbox_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Whether the server closed the connection (within the timeout).
  bool closed(std::chrono::milliseconds timeout = 5s) {
    pollfd wait{fd_.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return false;
    char byte;
    return ::read(fd_.get(), &byte, 1) <= 0;
  }
  void close() { fd_.reset(); }
  // Shuts the sending side only: the server sees the end of the requests
  // and may still answer.
  void shut_write() { ::shutdown(fd_.get(), SHUT_WR); }

 private:
  platform::posix::UniqueFd fd_;
  control::LineReader reader_;
  std::string inbox_;
};

}  // namespace control_harness
