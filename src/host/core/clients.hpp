// One connected client of the host as Core's registry ("remote clients")
// keeps it: a paired device, a connection that has yet to pair or sign in,
// or a command-line terminal client. Its transport owns the connection and
// hands Core the sending end of its outbound queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "host/gate/identity.hpp"

namespace core {

// The command-line part of a local client.
struct LocalClient {
  // The terminal program the command line runs in, as its hello said.
  std::optional<std::string> terminal;
  // Sessions that end when the client leaves without letting go of them.
  std::set<std::string> bound;
  // Its hello asked for session output as binary frames and was granted.
  bool raw_output = false;
};

struct RemoteClient {
  // The paired device; a local command-line client's is its own client id.
  // None until the connection has paired or signed in.
  std::optional<std::string> device_id;
  // When the client last sent anything, in UTC milliseconds.
  std::int64_t last_activity_ms = 0;
  // The sessions the client views (its remote viewports).
  std::set<std::string> viewing;
  // Queues one JSON text on the client's connection without waiting; false
  // when the connection has ended or refused it.
  std::function<bool(std::string)> send;
  // Present for a command-line terminal client.
  std::optional<LocalClient> local;
  // Who the gate says is connecting; a command-line client's names its
  // client id.
  gate::GateIdentity identity;
  // The device paired or signed in on this connection. Only a revocation,
  // which takes the record out, ends it.
  bool authenticated = false;
  // The requestId of the sign-in the connection's link carried.
  std::optional<std::string> url_sign_in_request;
  // Raises the connection's close signal: it writes what is queued and
  // ends. None for a command-line client, which leaves on its own.
  std::function<bool()> close;
  // The registry's count of clients when this one was registered: the first
  // client of a device to connect keeps a contested bridge port.
  std::uint64_t sequence = 0;
};

}  // namespace core
