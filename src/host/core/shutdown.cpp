// Core's ends: the shutdown, with the keeper's sessions ended or handed
// off, and the wait for what the keeper link still has to carry.
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/overlay/overlay.hpp"
#include "host/core/remote_access/remote_access.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/pty_client/pty_client.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/security/process.hpp"

namespace core {

namespace {

// Looks every 10 ms whether `done` holds, until it does or `budget` is
// spent; what is left of it. Another thread's progress is awaited in real
// pauses, counted, so that no clock a test moves holds it up.
constexpr std::chrono::milliseconds look_pause{10};
template <typename Done>
std::chrono::milliseconds wait_until(Done done, std::chrono::milliseconds budget) {
  while (!done() && budget > std::chrono::milliseconds::zero()) {
    Clock::pause(look_pause);
    budget -= look_pause;
  }
  return budget;
}

}  // namespace

void Core::shutdown() {
  stopping_.store(true);
  // The keeper's sessions end with the host unless they were handed off.
  std::shared_ptr<pty_client::PtyClient> client;
  std::swap(client, *keeper_.lock());
  std::optional<std::uint32_t> keeper_pid;
  if (client && !client->handing_off() && client->alive()) {
    keeper_pid = client->shut_down_keeper();
  }
  // The overlay node stops for good; the gate goes as it would at the
  // host's exit: its pipe closes and it leaves.
  overlay_->stop();
  remote_access_->stop_gate();
  // Every session out of the map, then killed and dropped without the lock.
  std::unordered_map<std::string, ManagedSession> sessions;
  {
    auto inner = state_->lock();
    std::swap(sessions, *inner->sessions);
    inner->session_order.clear();
  }
  for (auto& [id, session] : sessions) {
    if (session.killer) session.killer->kill();
  }
  const bool ended = !sessions.empty() && !(client && client->handing_off());
  sessions.clear();
  // A client showing one of the sessions is told that it is gone, while its
  // connection still stands: it would otherwise wait for a host to bring
  // the session back. Handed-off sessions live on for the next host.
  if (ended) broadcast();
  // Then every client is let go: its connection writes what it was sent and
  // closes, rather than waiting on a host that no longer answers.
  remote_clients_->close_all();
  link_->shutdown();
  if (client && client->handing_off()) {
    flush_handed_off(*client);
  } else if (client) {
    if (keeper_pid) {
      security::imp::wait_for_exit(static_cast<std::int32_t>(*keeper_pid), std::chrono::seconds(3));
    }
    host_files::remove_stale_copies(std::nullopt);
  }
  // A session's consumer ends once its reader does, which the keeper's end,
  // the hand-off's disconnect or the killed child brings. The process ends
  // soon after this returns: a consumer still closing its session then,
  // holding `Core`, would race the exit's teardown of what it uses.
  wait_until([this] { return session_consumers_.use_count() == 1; }, session_consumers_limit);
}

void Core::flush_handed_off(pty_client::PtyClient& client) {
  // The sessions live on in the keeper, and the process usually ends right
  // after this: the input the dropped sessions' writer threads still hold,
  // and every frame queued before it, must be written before the link
  // closes, or the next host finds the shells without what was typed.
  const auto left =
      wait_until([this] { return keeper_input_.use_count() == 1; }, handed_off_flush_limit);
  client.disconnect();
  wait_until([&client] { return !client.alive(); }, left);
}

std::function<base::Result<void>(std::string_view)> Core::keeper_write(
    std::shared_ptr<pty_client::HostedWriter> writer) {
  return [writer = std::move(writer),
          held = keeper_input_](std::string_view bytes) -> base::Result<void> {
    auto wrote = writer->write(bytes);
    if (!wrote) return std::move(wrote).take_error();
    return {};
  };
}

void Core::end_for_takeover() {
  set_exiting();
  shutdown();
  link_->exit();
}

}  // namespace core
