// The client commands by group, each in a file of its own: a group carries
// out the kinds it owns and answers none (no outcome at all) for the others,
// so the executor asks each group in turn.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "host/client_commands/commands.hpp"
#include "host/core/core.hpp"

namespace client_commands {

using core::Core;
using Reply = std::optional<messages::ServerMessage>;

// Files and folders; settings and switches; port bridges.
std::optional<Outcome> run_file_command(Core& core, const messages::ClientMessage& message);
std::optional<Outcome> run_setting_command(Core& core, const messages::ClientMessage& message);
std::optional<Outcome> run_bridge_command(Core& core, const std::string& client_id,
                                          const messages::ClientMessage& message);

// The "snapshot" reply after an operation, or its error.
template <class T>
Outcome snapshot_after(Core& core, const std::string& request_id, base::Result<T> done) {
  if (!done) return std::move(done).take_error();
  return Reply(messages::server::Snapshot{request_id, core.snapshot()});
}

// The reply an operation's value makes, or its error.
template <class T, class Make>
Outcome reply_with(base::Result<T> done, Make make) {
  if (!done) return std::move(done).take_error();
  return Reply(make(std::move(*done)));
}

}  // namespace client_commands
