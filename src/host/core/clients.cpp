// The client registry under "remote clients": who is connected, with which
// device, and the one way to send a client a message.
#include <algorithm>

#include "host/core/bridges/bridges.hpp"
#include "host/core/core.hpp"

namespace core {

void Core::add_client(const std::string& client_id, RemoteClient client) {
  auto clients = clients_.lock();
  client.sequence = client_sequence_.fetch_add(1);
  // A record under the same id is replaced; its queue ends with it.
  (*clients)[client_id] = std::move(client);
}

void Core::add_direct_client(const std::string& client_id, gate::GateIdentity identity,
                             std::function<bool(std::string)> send, std::function<bool()> close) {
  RemoteClient client;
  client.identity = std::move(identity);
  client.last_activity_ms = clock_->unix_ms();
  client.send = std::move(send);
  client.close = std::move(close);
  add_client(client_id, std::move(client));
}

void Core::remove_client(const std::string& client_id) {
  std::optional<RemoteClient> removed;
  bool last_of_device = false;
  {
    auto clients = clients_.lock();
    auto it = clients->find(client_id);
    if (it != clients->end()) {
      removed.emplace(std::move(it->second));
      clients->erase(it);
      last_of_device = std::none_of(clients->begin(), clients->end(), [&](const auto& entry) {
        return entry.second.device_id == removed->device_id;
      });
    }
  }
  // The viewports it held go with it, so that another viewer may size the
  // sessions it showed: those it sized without attaching too. A client a
  // revocation already took out leaves its device's viewports to expire.
  const std::string key = removed && removed->device_id ? *removed->device_id : client_id;
  const TerminalController controller = TerminalController::remote(key);
  std::vector<std::string> held;
  {
    auto inner = state_.lock();
    for (const auto& [id, session] : inner->sessions) {
      if (session.viewports.contains(controller)) held.push_back(id);
    }
  }
  for (const auto& id : held) depart(id, controller, "client_departure");
  // A device leaving closes its bridges, or holds them open while it is
  // away.
  if (removed && removed->device_id && !removed->local) {
    if (last_of_device) bridges_->hold_departed_device(*removed->device_id, removed->sequence);
    bridges_->reconcile_port_bridges();
    broadcast();
  }
}

void Core::send_to_client(const std::string& client_id, const messages::ServerMessage& message) {
  send_text_to_client(client_id, messages::write_server_message(message));
}

void Core::send_text_to_client(const std::string& client_id, std::string text) {
  std::function<bool(std::string)> send;
  {
    auto clients = clients_.lock();
    auto it = clients->find(client_id);
    if (it == clients->end()) return;
    send = it->second.send;
  }
  if (send) send(std::move(text));
}

std::optional<std::string> Core::client_device_id(const std::string& client_id) {
  auto clients = clients_.lock();
  auto it = clients->find(client_id);
  if (it == clients->end()) return std::nullopt;
  return it->second.device_id;
}

std::vector<std::string> Core::device_clients() {
  std::vector<std::string> ids;
  auto clients = clients_.lock();
  for (const auto& [id, client] : *clients) {
    if (client.device_id) ids.push_back(id);
  }
  return ids;
}

}  // namespace core
