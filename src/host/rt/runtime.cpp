#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <thread>

#include "host/rt/blocking_pool.hpp"
#include "host/rt/local_blocking.hpp"
#include "host/rt/rt.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/debug/log.hpp"

namespace rt {
namespace {

thread_local bool on_worker = false;

struct Runtime {
  explicit Runtime(unsigned workers) : io(static_cast<int>(workers)) {}

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  detail::BlockingPool blocking;
  // The local clients' own: one thread per open terminal connection is the
  // most they can use at once.
  detail::BlockingPool local_blocking{256};
};

void work(Runtime* runtime) {
  platform::posix::name_this_thread("host-rt");
  on_worker = true;
  // A handler that throws leaves run(); the worker logs it and goes on, so
  // the runtime keeps its threads.
  for (;;) {
    try {
      runtime->io.run();
      return;
    } catch (const std::exception& e) {
      debug::log("panic", std::string("a runtime handler ended by an exception: ") + e.what());
    } catch (...) {
      debug::log("panic", "a runtime handler ended by an exception that is not a std::exception");
    }
  }
}

// Never destroyed: workers may still run while the process exits.
Runtime* build() {
  try {
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    auto* runtime = new Runtime(workers);
    for (unsigned i = 0; i < workers; ++i) {
      std::thread(debug::with_thread_tag("host-rt", [runtime] { work(runtime); })).detach();
    }
    return runtime;
  } catch (const std::exception&) {
    throw std::runtime_error("the host's async runtime");
  }
}

// Concurrent first callers wait for the one build.
Runtime& runtime() {
  static Runtime* const runtime = build();
  return *runtime;
}

}  // namespace

namespace detail {

void start(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(runtime().io, std::move(task), boost::asio::detached);
}

void start_blocking(Job job) {
  runtime().blocking.submit(std::move(job));
}

void start_local_blocking(Job job) {
  runtime().local_blocking.submit(std::move(job));
}

void require_plain_thread() {
  if (on_worker) throw std::logic_error("rt::block_on was called on a runtime worker thread");
}

}  // namespace detail

boost::asio::any_io_executor handle() {
  return runtime().io.get_executor();
}

}  // namespace rt
