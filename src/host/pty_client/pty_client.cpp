// Linking to the keeper and routing its frames to the sessions.
#include "host/pty_client/pty_client.hpp"

#include <stdexcept>
#include <thread>

#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/host_files/text.hpp"

namespace pty_client {

namespace proto = keeper_protocol;

PtyClient::PtyClient() = default;

std::variant<std::shared_ptr<PtyClient>, keeper_pipe::ConnectError> PtyClient::try_connect() {
  auto client = std::make_shared<PtyClient>();
  LinkHandler handler;
  // The link thread holds the client for as long as the connection runs.
  handler.on_frame = [client](proto::Frame&& frame) { client->on_frame(std::move(frame)); };
  handler.on_end = [client] { client->on_link_end(); };
  auto opened = Link::open(proto::Role::app, std::move(handler));
  if (auto* error = std::get_if<keeper_pipe::ConnectError>(&opened)) return std::move(*error);
  Link link = std::move(std::get<Link>(opened));
  if (link.protocol < min_keeper_protocol) {
    // Dropping the only Link ends the connection.
    return keeper_pipe::ConnectError::other(
        debug::format("the running terminal keeper speaks protocol {}, older than {}",
                      link.protocol, min_keeper_protocol));
  }
  debug::log("pty-client", debug::format("connected to host pid={} with {} session(s)",
                                         link.host_pid, link.sessions.size()));
  client->set_link(std::move(link));
  return client;
}

void PtyClient::set_link(Link link) {
  link_.emplace(std::move(link));
  linked_.store(true, std::memory_order_release);
}

const Link& PtyClient::link() const {
  if (!linked_.load(std::memory_order_acquire))
    throw std::logic_error("a client exists only once linked");
  return *link_;
}

void PtyClient::send(const proto::Frame& frame) const {
  if (linked_.load(std::memory_order_acquire)) link_->send(frame);
}

void PtyClient::send_encoded(std::string frame) const {
  if (linked_.load(std::memory_order_acquire)) link_->send_encoded(std::move(frame));
}

void PtyClient::mark_handed_off() {
  handing_off_.store(true, std::memory_order_release);
}

void PtyClient::disconnect() {
  if (linked_.load(std::memory_order_acquire)) link_->close();
}

void PtyClient::on_handoff(std::function<void()> handler) {
  std::lock_guard lock(handoff_mutex_);
  if (!handoff_) handoff_ = std::move(handler);
}

std::size_t PtyClient::route_count() {
  return routes_.lock()->size();
}

std::uint32_t PtyClient::shut_down_keeper() {
  send(proto::Control(proto::control::Shutdown{true}));
  return keeper_pid();
}

bool PtyClient::idle_and_outdated() {
  if (!routes_.lock()->empty()) return false;
  if (!pending_.lock()->empty()) return false;
  const auto& own = host_files::own_host_exe();
  if (!own) return false;
  return host_files::exe_path_key(*own) != host_files::exe_path_key(link().host_exe);
}

bool idle_and_outdated(PtyClient& client) {
  return client.idle_and_outdated();
}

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
