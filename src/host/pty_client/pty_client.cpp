// Linking to the keeper: connecting, the link's state, the hand-off and
// asking an outdated keeper to stop.
#include "host/pty_client/pty_client.hpp"

#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/host_files/host_files.hpp"
#include "shared/host_files/text.hpp"

namespace pty_client {

namespace proto = keeper_protocol;

// Connects to a running keeper, publishes the resulting link to other threads and answers
// questions about its state. try_connect builds the client first, because the link thread's
// handlers need it, and stores the link only after the protocol check. The linked_ flag guards
// link_: until it is set, sends are dropped and link() throws.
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

// The link is built before the release store, so a thread whose acquire load reads true also sees
// the complete link_. Reversing the two would expose a half-built one.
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

// Only sets the flag; the link stays open and nothing is sent.
void PtyClient::mark_handed_off() {
  handing_off_.store(true, std::memory_order_release);
}

void PtyClient::disconnect() {
  if (linked_.load(std::memory_order_acquire)) link_->close();
}

void PtyClient::on_handoff(std::function<void()> handler) {
  // The mutex makes the test and the store one step, so of two racing callers just one handler is
  // kept.
  std::lock_guard lock(handoff_mutex_);
  if (!handoff_) handoff_ = std::move(handler);
}

std::size_t PtyClient::route_count() {
  return routes_.lock()->size();
}

std::uint32_t PtyClient::shut_down_keeper() {
  // The shutdown is only queued here. The pid comes from the stored welcome, so it can be read
  // without waiting for the keeper.
  send(proto::Control(proto::control::Shutdown{true}));
  return keeper_pid();
}

bool PtyClient::idle_and_outdated() {
  if (!routes_.lock()->empty()) return false;
  // A spawn still waiting for its answer counts as use, too.
  if (!pending_.lock()->empty()) return false;
  const auto& own = host_files::own_host_exe();
  // When this build's own executable cannot be determined, the keeper is not reported as outdated.
  if (!own) return false;
  return host_files::exe_path_key(*own) != host_files::exe_path_key(link().host_exe);
}

bool idle_and_outdated(PtyClient& client) {
  return client.idle_and_outdated();
}

}  // namespace pty_client
