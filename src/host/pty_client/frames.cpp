// What the keeper sends, routed: output, sizes and exits to their sessions'
// readers, answers to the spawns waiting for them, replays to adoptions, the
// hand-off to its handler; and the end of the link for all of them.
#include <thread>

#include "host/pty_client/pty_client.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"

namespace pty_client {

namespace proto = keeper_protocol;

void PtyClient::on_frame(proto::Frame&& frame) {
  if (auto* data = std::get_if<proto::Data>(&frame)) {
    auto routes = routes_.lock();
    auto it = routes->find(data->id);
    if (it == routes->end()) return;
    Route& route = it->second;
    if (route.replay) {
      Sender<Replay> replay = std::move(*route.replay);
      route.replay.reset();
      replay.send(Replay{std::move(data->bytes), std::exchange(route.grids, {})});
    } else {
      route.output.send(HostOutput{HostOutput::Data{std::move(data->bytes)}});
    }
    return;
  }
  auto& control = std::get<proto::Control>(frame);
  if (auto* spawned = std::get_if<proto::control::Spawned>(&control)) {
    std::optional<OnceSender<SpawnAnswer>> answer;
    {
      auto pending = pending_.lock();
      auto it = pending->find(spawned->req);
      if (it == pending->end()) return;
      answer = std::move(it->second);
      pending->erase(it);
    }
    if (spawned->error) {
      answer->send(SpawnAnswer(std::in_place_index<1>, std::move(*spawned->error)));
    } else {
      answer->send(SpawnAnswer(std::in_place_index<0>, spawned->pid));
    }
  } else if (auto* exited = std::get_if<proto::control::Exited>(&control)) {
    auto routes = routes_.lock();
    auto it = routes->find(exited->id);
    if (it == routes->end() || !it->second.exit) return;
    it->second.output.send(HostOutput{HostOutput::Exited{exited->code}});
    OnceSender<std::uint32_t> exit = std::move(*it->second.exit);
    it->second.exit.reset();
    exit.send(exited->code);
  } else if (std::holds_alternative<proto::control::PrepareHandoff>(control)) {
    debug::log("pty-client", "the host asked this app to hand off");
    handing_off_.store(true, std::memory_order_release);
    // The hand-off runs on its own thread so the link keeps routing meanwhile.
    std::thread(debug::with_thread_tag("handoff", [self = shared_from_this()] {
      std::function<void()> handler;
      {
        std::lock_guard lock(self->handoff_mutex_);
        handler = self->handoff_;
      }
      if (handler) handler();
    })).detach();
  } else if (auto* grids = std::get_if<proto::control::Grids>(&control)) {
    auto routes = routes_.lock();
    auto it = routes->find(grids->id);
    if (it == routes->end() || !it->second.replay) return;
    it->second.grids = std::move(grids->grids);
  } else if (auto* resized = std::get_if<proto::control::Resized>(&control)) {
    auto routes = routes_.lock();
    auto it = routes->find(resized->id);
    if (it == routes->end()) return;
    it->second.output.send(HostOutput{HostOutput::Resized{resized->cols, resized->rows}});
  }
}

void PtyClient::on_link_end() {
  alive_.store(false, std::memory_order_release);
  // A keeper refused at the welcome (too old) was never this client's: its
  // connection ending is no loss.
  const bool linked = linked_.load(std::memory_order_acquire);
  if (linked && !handing_off()) debug::log("pty-client", "lost the terminal keeper");
  // Dropping every sender ends each reader's stream, closes each exit
  // channel and fails each waiting spawn. The maps are emptied outside
  // their locks, one after the other.
  std::unordered_map<std::string, Route> routes;
  std::swap(routes, *routes_.lock());
  routes.clear();
  std::unordered_map<std::uint64_t, OnceSender<SpawnAnswer>> pending;
  std::swap(pending, *pending_.lock());
  pending.clear();
}

}  // namespace pty_client
