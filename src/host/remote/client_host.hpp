// What remote access needs of the host: the calls the loopback listener and
// each WebSocket connection make on the host's core. The core implements it
// once and shares it by reference counting with every connection task; all
// methods may be called from any runtime thread, concurrently. The start-up
// calls and `handle_url_sign_in`, `handle_client_raw` and `serve_files` run
// on the blocking pool and may wait; the others must not block for long
// (they take the host's short-held locks at most).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/gate/identity.hpp"
#include "host/remote/client_channel.hpp"
#include "platform/posix/fd.hpp"
#include "shared/base/result.hpp"

namespace remote {

class ClientHost {
 public:
  virtual ~ClientHost() = default;

  // Start-up, in the order `remote::start` calls them.
  virtual void settle_firewall_at_start() = 0;
  // Launches the gate with "127.0.0.1:<app_port>" as its app address and
  // keeps the port as the app port. The error is the whole text to print:
  // the failure followed by each of its causes after ": ".
  virtual base::Result<void> start_gate(std::uint16_t app_port) = 0;
  // The gate ready flag that local pairing waits for.
  virtual void set_gate_ready(bool ready) = 0;
  virtual void supervise_gate() = 0;
  virtual void broadcast() = 0;
  virtual void resume_remote_node() = 0;
  virtual void start_firewall_monitor() = 0;

  // Per connection.
  // The host's gate secret; every forwarded connection's header must carry it.
  virtual std::string gate_secret() const = 0;
  // The paired device behind a gate identity: none while it pairs or for an
  // unknown key.
  virtual std::optional<std::string> paired_device_for(const gate::GateIdentity& identity) = 0;
  // Hands over a connection whose request is plain HTTP: `socket` is in
  // blocking mode and still holds the whole request; `device_id` is the
  // paired device or none. Called on a thread of the blocking pool, which
  // the file server may keep for as long as it serves the connection.
  virtual void serve_files(platform::posix::UniqueFd socket,
                           std::optional<std::string> device_id) = 0;
  // Registers a WebSocket client; an earlier client with the same id is
  // replaced. The sink and the signal stay usable until `remove_client`
  // and are harmless after it.
  virtual void add_direct_client(const std::string& client_id, const gate::GateIdentity& identity,
                                 ClientSink sink, CloseSignal close) = 0;
  // The sign-in text carried in the connection's URL.
  virtual void handle_url_sign_in(const std::string& client_id, const std::string& text) = 0;
  // One message from the client, in the order they arrived.
  virtual void handle_client_raw(const std::string& client_id, const std::string& text) = 0;
  // The connection has ended; called exactly once per registered client.
  virtual void remove_client(const std::string& client_id) = 0;
};

}  // namespace remote
