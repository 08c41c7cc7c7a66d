// The client registry under "remote clients": who is connected, with which
// device and viewing what, and the one way to send a client a message (a
// session's buffer and history among them). One per Core, reached through
// `Core::remote_clients()`.
//
// Locks: "remote clients" is never taken while "desktop state" is held; what
// one holds is copied, the lock released, then the other taken. Nothing is
// sent to a client with either held. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/clients.hpp"
#include "host/messages/server_message.hpp"
#include "shared/base/result.hpp"
#include "shared/locks/mutex.hpp"

namespace core {
class Core;
struct ResumePoint;
}  // namespace core

namespace core::remote_clients {

// Client id -> its record.
using Registry = std::map<std::string, RemoteClient>;

class RemoteClients {
 public:
  explicit RemoteClients(Core& core) : core_(core) {}
  RemoteClients(const RemoteClients&) = delete;
  RemoteClients& operator=(const RemoteClients&) = delete;

  void add_client(const std::string& client_id, RemoteClient client);
  // A WebSocket client the gate forwarded; it has yet to pair or sign in.
  void add_direct_client(const std::string& client_id, gate::GateIdentity identity,
                         std::function<bool(std::string)> send, std::function<bool()> close);
  void remove_client(const std::string& client_id);
  // Serialises the message (or the message holding the kind) once and queues
  // it for the client; an unknown client is skipped.
  template <messages::ServerMessageOrKind M>
  void send_to_client(const std::string& client_id, const M& message) {
    send_text_to_client(client_id, messages::write_server_message(message));
  }
  void send_text_to_client(const std::string& client_id, std::string text);
  std::optional<std::string> client_device_id(const std::string& client_id);
  // An "error" reply to the client alone.
  void send_error(const std::string& client_id, std::optional<std::string> request_id,
                  std::string code, std::string message);
  // The client sent something: its last activity is now.
  void note_client_activity(const std::string& client_id);
  // The client views the session from now on, or no longer.
  void note_client_viewing(const std::string& client_id, const std::string& session_id,
                           bool viewing);
  // The sign-in the client's connection link carried was handled.
  void note_url_sign_in(const std::string& client_id, const std::string& request_id);
  // A command from the client's device: whether the device may still
  // command this host (a command-line client's always, a remote one's while
  // it is stored). When it may, its viewports are kept alive.
  bool note_device_command(const std::string& client_id, const std::string& device_id);
  // The client's device was revoked while the connection stayed signed in:
  // the client, when it still speaks for that device, leaves the registry
  // and is closed, as the revocation would have done.
  void drop_revoked_client(const std::string& client_id, const std::string& device_id);
  // Output text at its stream offset to every client that views the session.
  // Takes the text: it moves into the message written for them.
  void send_terminal_output(const std::string& id, std::string text, std::uint64_t offset);
  // The clients with a device, copied under "remote clients".
  std::vector<std::string> device_clients();
  // The host stops: every client leaves the registry and each connection is
  // told to close (after what is queued for it), with no lock held.
  void close_all();

  // A session's buffer ("session.buffer") and its kept history
  // ("session.history") as the messages a client is answered with.
  messages::server::SessionBuffer session_buffer_message(const std::string& request_id,
                                                         const std::string& id,
                                                         const std::optional<ResumePoint>& resume,
                                                         bool inline_view);
  base::Result<messages::server::SessionHistory> session_history(const std::string& request_id,
                                                                 const std::string& id);

  // The registry itself, for Core and its areas.
  locks::Mutex<Registry>& registry() { return clients_; }

 private:
  Core& core_;
  locks::Mutex<Registry> clients_{"remote clients"};
  std::atomic<std::uint64_t> client_sequence_{0};
};

}  // namespace core::remote_clients
