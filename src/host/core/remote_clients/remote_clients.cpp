// The client registry under "remote clients": who is connected, with which
// device, and the one way to send a client a message.
#include "host/core/remote_clients/remote_clients.hpp"

#include <algorithm>

#include "host/core/bridges/bridges.hpp"
#include "host/core/clients.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/session.hpp"
#include "host/core/viewers/viewers.hpp"
#include "host/gate/identity.hpp"
#include "host/messages/server_message.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/terminal_socket/output_frame.hpp"

namespace core {

namespace server = messages::server;

void remote_clients::RemoteClients::add_client(const std::string& client_id, RemoteClient client) {
  auto clients = clients_.lock();
  // The number is drawn under the registry lock, so sequences rise in the order the records go in:
  // the first client gets 0, the next 1. A client that replaces a record under its own id gets a
  // new number too, which tells the two registrations apart.
  client.sequence = client_sequence_.fetch_add(1);
  // A record under the same id is replaced; its queue ends with it.
  (*clients)[client_id] = std::move(client);
}

// The record starts with no device set and with its activity time at the moment of connecting.
// Until it has a device, send_terminal_output and device_clients pass over it, while
// send_text_to_client already reaches it, so replies to a pairing or a sign-in can get through.
void remote_clients::RemoteClients::add_direct_client(const std::string& client_id,
                                                      gate::GateIdentity identity,
                                                      std::function<bool(std::string)> send,
                                                      std::function<bool()> close) {
  RemoteClient client;
  client.identity = std::move(identity);
  client.last_activity_ms = core_.clock_->unix_ms();
  client.send = std::move(send);
  client.close = std::move(close);
  add_client(client_id, std::move(client));
}

// Works in steps that do not hold the registry and state locks together: the record leaves the
// registry, the sessions it sized are looked up under the state lock, and viewers, bridges and the
// broadcast follow with both released. An unknown id still goes through the viewport step, with
// the client id as its key.
void remote_clients::RemoteClients::remove_client(const std::string& client_id) {
  std::optional<RemoteClient> removed;
  bool last_of_device = false;
  {
    auto clients = clients_.lock();
    auto it = clients->find(client_id);
    if (it != clients->end()) {
      removed.emplace(std::move(it->second));
      clients->erase(it);
      // Checked after the erase and under the same lock, so the leaving client does not count
      // itself and no other can join in between. With two clients of one device, the first to
      // leave gets false and the second gets true.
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
    // Only the ids are collected here; depart runs once the state lock is released.
    auto inner = core_.state_->lock();
    for (const auto& [id, session] : *inner->sessions) {
      if (session.viewports.contains(controller)) held.push_back(id);
    }
  }
  for (const auto& id : held) core_.viewers().depart(id, controller, "client_departure");
  // A device leaving closes its bridges, or holds them open while it is
  // away. Others see it leave only when it was the device's last client (it
  // goes offline) or it viewed sessions; any other departure, a
  // command-line client's above all, sends nothing.
  if (removed && removed->device_id && !removed->local) {
    // The sequence says which registration left: a newer connection of the same device carries a
    // higher one.
    if (last_of_device)
      core_.bridges_->hold_departed_device(*removed->device_id, removed->sequence);
    core_.bridges_->reconcile_port_bridges();
    if (last_of_device || !removed->viewing.empty() || !held.empty()) core_.broadcast();
  }
}

// The callback is copied out and called with the registry unlocked, so a slow send does not hold
// up other users of the registry, and one that comes back into it does not deadlock. The copy
// stays callable even if the client is removed meanwhile.
void remote_clients::RemoteClients::send_text_to_client(const std::string& client_id,
                                                        std::string text) {
  std::function<bool(std::string)> send;
  {
    auto clients = clients_.lock();
    auto it = clients->find(client_id);
    if (it == clients->end()) return;
    send = it->second.send;
  }
  // Calling an empty std::function throws, so a record without a sender is skipped.
  if (send) send(std::move(text));
}

// An unknown client and a known one without a device both answer nullopt.
std::optional<std::string> remote_clients::RemoteClients::client_device_id(
    const std::string& client_id) {
  auto clients = clients_.lock();
  auto it = clients->find(client_id);
  if (it == clients->end()) return std::nullopt;
  return it->second.device_id;
}

void remote_clients::RemoteClients::send_error(const std::string& client_id,
                                               std::optional<std::string> request_id,
                                               std::string code, std::string message) {
  send_to_client(client_id, server::Error{std::move(request_id), std::move(code),
                                          std::move(message), std::nullopt});
}

void remote_clients::RemoteClients::send_terminal_output(const std::string& id, std::string text,
                                                         std::uint64_t offset) {
  // Command-line clients granted frames get the output as one; the others
  // the JSON line. Each form is built only when someone takes it.
  std::vector<std::function<bool(std::string)>> lines;
  std::vector<std::function<bool(std::string)>> frames;
  {
    auto clients = clients_.lock();
    // The senders are only gathered under the lock. Building the messages and handing them over
    // happens after it is released.
    for (const auto& [client_id, client] : *clients) {
      if (client.device_id && client.viewing.contains(id) && client.send) {
        (client.local && client.local->raw_output ? frames : lines).push_back(client.send);
      }
    }
  }
  if (debug::sync_debug()) {
    debug::sync_log("output", debug::format("session={} offset={} len={} targets={}", id, offset,
                                            text.size(), lines.size() + frames.size()));
  }
  // Every taker but the last of a form gets a copy.
  const auto hand = [](std::vector<std::function<bool(std::string)>>& takers, std::string made) {
    // The callers rule out an empty list, since back() needs an element. Three takers cost two
    // copies and one move.
    for (std::size_t i = 0; i + 1 < takers.size(); ++i) takers[i](made);
    takers.back()(std::move(made));
  };
  // Frames go first because encoding them leaves the text in place, while the JSON message below
  // moves it away.
  if (!frames.empty()) hand(frames, terminal_socket::encode_output(id, offset, text));
  if (!lines.empty()) {
    hand(lines, messages::write_server_message(server::SessionOutput{id, std::move(text), offset}));
  }
}

void remote_clients::RemoteClients::note_client_activity(const std::string& client_id) {
  auto clients = clients_.lock();
  if (auto it = clients->find(client_id); it != clients->end()) {
    it->second.last_activity_ms = core_.clock_->unix_ms();
  }
}

// What is noted here decides who receives output in send_terminal_output, and a client that still
// views something makes remove_client broadcast its departure when it is a remote one with a
// device.
void remote_clients::RemoteClients::note_client_viewing(const std::string& client_id,
                                                        const std::string& session_id,
                                                        bool viewing) {
  auto clients = clients_.lock();
  if (auto it = clients->find(client_id); it != clients->end()) {
    if (viewing) {
      it->second.viewing.insert(session_id);
    } else {
      it->second.viewing.erase(session_id);
    }
  }
}

void remote_clients::RemoteClients::note_url_sign_in(const std::string& client_id,
                                                     const std::string& request_id) {
  auto clients = clients_.lock();
  if (auto it = clients->find(client_id); it != clients->end()) {
    it->second.url_sign_in_request = request_id;
  }
}

// The registry is read and released before the state lock is taken, which keeps the lock order. A
// client no longer in the registry counts as remote, so its device has to be stored for the
// command to pass.
bool remote_clients::RemoteClients::note_device_command(const std::string& client_id,
                                                        const std::string& device_id) {
  bool local = false;
  {
    auto clients = clients_.lock();
    if (auto it = clients->find(client_id); it != clients->end()) {
      local = it->second.local.has_value();
    }
  }
  // Stays true for a command-line client, which skips the device lookup.
  bool stored = true;
  auto inner = core_.state_->lock();
  auto scope = debug::enter_inner_scope("client_command");
  if (!local) {
    const auto& devices = inner->store.state().devices;
    stored = std::any_of(devices.begin(), devices.end(),
                         [&](const store::StoredDevice& d) { return d.device.id == device_id; });
  }
  if (stored) {
    // Every command keeps the device's viewports alive.
    const TerminalController controller = TerminalController::remote(device_id);
    const auto now = core_.clock_->now();
    // Only viewports the device already has are refreshed; none is created. This runs under the
    // same lock as the lookup above, so the device cannot leave the store in between.
    for (auto& [id, session] : *inner->sessions) {
      if (auto it = session.viewports.find(controller); it != session.viewports.end()) {
        it->second.noted = now;
      }
    }
  }
  return stored;
}

void remote_clients::RemoteClients::drop_revoked_client(const std::string& client_id,
                                                        const std::string& device_id) {
  std::optional<RemoteClient> removed;
  {
    auto clients = clients_.lock();
    // The device is compared under the lock that covers the erase, so a client that has since
    // signed in as another device, or has none, keeps its record and its connection.
    if (auto it = clients->find(client_id);
        it != clients->end() && it->second.device_id == device_id) {
      removed.emplace(std::move(it->second));
      clients->erase(it);
    }
  }
  if (removed && removed->close) removed->close();
}

// A snapshot: a client may be gone by the time its id is used, which send_text_to_client
// tolerates.
std::vector<std::string> remote_clients::RemoteClients::device_clients() {
  std::vector<std::string> ids;
  auto clients = clients_.lock();
  for (const auto& [id, client] : *clients) {
    if (client.device_id) ids.push_back(id);
  }
  return ids;
}

void remote_clients::RemoteClients::close_all() {
  Registry leaving;
  // The lock is a temporary that ends with this statement, so the close callbacks below run
  // unlocked and may call remove_client, which then finds no record.
  std::swap(leaving, *clients_.lock());
  for (auto& [id, client] : leaving) {
    if (client.close) (void)client.close();
  }
}

}  // namespace core
