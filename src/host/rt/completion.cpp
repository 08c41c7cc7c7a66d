/*
 * Carries the end of one task to blocked threads and suspended coroutines. Under one mutex, finish
 * sets the flag and error and empties the waiter list, so a coroutine is either in that list and
 * resumed by finish, or sees the flag and resumes itself. The handler is posted to the coroutine's
 * own executor in both cases.
 */
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/rt/join_handle.hpp"
#include "shared/debug/log.hpp"

namespace rt::detail {

// A suspended awaiter: its handler and the executor it resumes on.
struct Waiter {
  boost::asio::any_io_executor executor;
  boost::asio::any_completion_handler<void()> handler;

  void resume() && {
    boost::asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
  }
};

struct Completion::Waiters {
  std::vector<Waiter> list;
};

namespace {

void report(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    debug::log("panic", std::string("a task ended by an exception: ") + e.what());
  } catch (...) {
    debug::log("panic", "a task ended by an exception that is not a std::exception");
  }
}

}  // namespace

Completion::Completion() : waiters_(std::make_unique<Waiters>()) {}
Completion::~Completion() = default;

void Completion::finish(std::exception_ptr error) noexcept {
  std::vector<Waiter> resume;
  bool unobserved = false;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = error;
    // Whichever of finish and detach takes the lock second sees the other's flag, so an unawaited
    // error is logged once.
    unobserved = error && detached_;
    resume.swap(waiters_->list);
  }
  finished_cv_.notify_all();
  if (unobserved) report(error);
  for (auto& waiter : resume) std::move(waiter).resume();
}

void Completion::detach() noexcept {
  bool unobserved = false;
  {
    std::lock_guard lock(mutex_);
    detached_ = true;
    unobserved = finished_ && error_;
  }
  // Needs no lock: error_ no longer changes once finished_ is set.
  if (unobserved) report(error_);
}

bool Completion::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Completion::wait() {
  std::unique_lock lock(mutex_);
  // The predicate returns at once for a task that already ended and ignores spurious wakeups.
  finished_cv_.wait(lock, [this] { return finished_; });
}

std::exception_ptr Completion::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

boost::asio::awaitable<void> Completion::async_wait() {
  auto initiate = [this](auto handler) {
    // Taken before the next line moves the handler away.
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
    Waiter waiter{std::move(executor), std::move(handler)};
    std::unique_lock lock(mutex_);
    // Checked and queued under one lock; otherwise finish could empty the list in between and the
    // coroutine would never resume.
    if (!finished_) {
      waiters_->list.push_back(std::move(waiter));
      return;
    }
    lock.unlock();
    // Posted rather than called, so the coroutine never resumes inside its
    // own suspension.
    std::move(waiter).resume();
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      initiate, boost::asio::use_awaitable);
}

}  // namespace rt::detail
