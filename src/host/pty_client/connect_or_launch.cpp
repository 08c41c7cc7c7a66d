// Reaching the keeper, or starting one from the runnable copy and reaching it.
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "host/pty_client/pty_client.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/host_files/host_files.hpp"

namespace pty_client {

namespace {

// A keeper this host started is its child. Most outlive the host, but one
// that ends while it runs (killed, crashed) would stay a zombie under it
// until the host ends: a thread waits for it and reaps it. Without a thread
// to spare it is left to the liveness check, as before.
void reap_when_ended(pid_t keeper) {
  try {
    std::thread(debug::with_thread_tag("keeper-reaper", [keeper] {
      while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
      }
    })).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

base::Result<std::shared_ptr<PtyClient>> PtyClient::connect_or_launch(bool crash_reports) {
  return connect_or_launch(crash_reports, [] {
    auto exe = host_files::current_exe();
    if (!exe) return base::Result<LaunchFrom>(std::move(exe).take_error());
    auto copies = host_files::host_copies_dir();
    if (!copies)
      return base::Result<LaunchFrom>(base::fail("the support folder is unknown: no home folder"));
    return base::Result<LaunchFrom>(LaunchFrom{*exe, *copies});
  });
}

base::Result<std::shared_ptr<PtyClient>> PtyClient::connect_or_launch(
    bool crash_reports, const std::function<base::Result<LaunchFrom>()>& launch_from) {
  auto first = try_connect();
  if (auto* client = std::get_if<std::shared_ptr<PtyClient>>(&first)) return std::move(*client);
  if (std::get<keeper_pipe::ConnectError>(first).kind() !=
      keeper_pipe::ConnectError::Kind::not_running) {
    return base::fail(std::get<keeper_pipe::ConnectError>(first).text());
  }
  auto from = launch_from();
  if (!from) return std::move(from).take_error();
  auto target = host_files::host_copy_target(from->exe, from->copies_dir);
  if (!target) return std::move(target).take_error();
  if (auto copied = host_files::ensure_host_copy(from->exe, *target); !copied) {
    return std::move(copied).take_error();
  }
  auto started = host_files::launch_terminal_keeper(target->exe, crash_reports);
  if (!started) return std::move(started).take_error();
  reap_when_ended(*started);
  const auto deadline = std::chrono::steady_clock::now() + launch_deadline;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto next = try_connect();
    if (auto* client = std::get_if<std::shared_ptr<PtyClient>>(&next)) return std::move(*client);
    const auto& error = std::get<keeper_pipe::ConnectError>(next);
    if (error.kind() != keeper_pipe::ConnectError::Kind::not_running ||
        std::chrono::steady_clock::now() >= deadline) {
      return base::fail(error.text());
    }
  }
}

}  // namespace pty_client
