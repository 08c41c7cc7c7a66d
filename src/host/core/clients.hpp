// The host's clients as `Core` keeps them: one record per connection, remote
// device or command-line terminal client alike, in a map by client id under
// the "remote clients" lock. The transport owns the connection and gives the
// record the sending ends of its outbound queue and close signal.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "host/gate/identity.hpp"
#include "host/remote/client_channel.hpp"

namespace core {

// The command-line part of a local client.
struct LocalClient {
  // The terminal program the command line runs in, as its hello said.
  std::optional<std::string> terminal;
  // Sessions that end when the client leaves without letting go of them.
  std::set<std::string> bound;
};

struct RemoteClient {
  gate::GateIdentity identity;
  // The device this connection speaks for; a local client's own id.
  std::optional<std::string> device_id;
  std::optional<LocalClient> local;
  // Sessions the client attached to: their output is sent to it.
  std::set<std::string> watched_sessions;
  remote::ClientSink sink;
  remote::CloseSignal closer;
  std::int64_t last_active_ms = 0;
  std::uint64_t sequence = 0;
  bool authenticated = false;
};

using ClientRegistry = std::unordered_map<std::string, RemoteClient>;

// The current UTC wall-clock time in whole milliseconds since the epoch.
std::int64_t now_ms();

}  // namespace core
