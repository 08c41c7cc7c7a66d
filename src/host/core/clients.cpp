// The client registry under "remote clients": who is connected, with which
// device, and the one way to send a client a message.
#include <chrono>

#include "host/core/core.hpp"

namespace core {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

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
  {
    auto clients = clients_.lock();
    auto it = clients->find(client_id);
    if (it == clients->end()) return;
    removed.emplace(std::move(it->second));
    clients->erase(it);
  }
  // The viewports it held go with it, so that another viewer may size the
  // sessions it showed.
  const std::string key = removed->device_id.value_or(client_id);
  for (const auto& id : removed->viewing) {
    depart(id, TerminalController::remote(key), "client_departure");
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
