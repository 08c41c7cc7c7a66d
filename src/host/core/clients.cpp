// The client registry and the send path: clients come and go with their
// connections, and everything the host says to one goes through its outbound
// queue. "remote clients" is held only to look a client up or change its
// record, never while a message is built or "desktop state" is held.
#include "host/core/clients.hpp"

#include <chrono>
#include <utility>

#include "host/core/core.hpp"

namespace core {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Core::add_direct_client(const std::string& client_id, const gate::GateIdentity& identity,
                             remote::ClientSink sink, remote::CloseSignal closer) {
  RemoteClient client{identity,
                      std::nullopt,
                      std::nullopt,
                      {},
                      std::move(sink),
                      std::move(closer),
                      now_ms(),
                      client_sequence_.fetch_add(1),
                      false};
  std::optional<RemoteClient> replaced;  // dropped after the lock
  auto clients = clients_.lock();
  if (auto it = clients->find(client_id); it != clients->end()) {
    replaced.emplace(std::move(it->second));
    clients->erase(it);
  }
  clients->emplace(client_id, std::move(client));
}

void Core::remove_client(const std::string& client_id) {
  std::optional<RemoteClient> removed;
  {
    auto clients = clients_.lock();
    if (auto it = clients->find(client_id); it != clients->end()) {
      removed.emplace(std::move(it->second));
      clients->erase(it);
    }
  }
  const std::string key = removed && removed->device_id ? *removed->device_id : client_id;
  auto inner = state_.lock();
  std::erase_if(inner->size_owners, [&](const auto& entry) { return entry.second == key; });
}

void Core::send_to_client(const std::string& client_id, const messages::ServerMessage& message) {
  std::optional<remote::ClientSink> sink;
  {
    auto clients = clients_.lock();
    if (auto it = clients->find(client_id); it != clients->end()) sink = it->second.sink;
  }
  if (!sink) return;
  std::string text;
  text.reserve(128);
  codec::append_text(text, message);
  sink->send(std::move(text));
}

void Core::send_error(const std::string& client_id, std::optional<std::string> request_id,
                      std::string code, std::string message) {
  send_to_client(client_id, messages::server::Error{std::move(request_id), std::move(code),
                                                    std::move(message), std::nullopt});
}

void Core::send_terminal_output(const std::string& id, const std::string& text,
                                std::uint64_t offset) {
  std::vector<remote::ClientSink> watchers;
  {
    auto clients = clients_.lock();
    for (const auto& [client_id, client] : *clients) {
      if (client.device_id && client.watched_sessions.contains(id)) {
        watchers.push_back(client.sink);
      }
    }
  }
  if (watchers.empty()) return;
  std::string line;
  line.reserve(text.size() + 128);
  codec::append_text(line,
                     messages::ServerMessage{messages::server::SessionOutput{id, text, offset}});
  // Every watcher but the last gets a copy.
  for (std::size_t i = 0; i + 1 < watchers.size(); ++i) watchers[i].send(line);
  watchers.back().send(std::move(line));
}

}  // namespace core
