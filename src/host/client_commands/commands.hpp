// The commands an authorised client sends, carried out against the host. The
// intake calls these once a message has passed its checks; tests and the
// fuzz target call them directly.
#pragma once

#include <optional>
#include <string>

#include "host/client_commands/reply.hpp"
#include "host/messages/client_message.hpp"
#include "shared/base/result.hpp"

namespace core {
class Core;
}  // namespace core

namespace client_commands {

// What one command answers: nothing, a message for that client alone, or an
// error sentence the intake sends as "COMMAND_FAILED".
using Outcome = base::Result<Reply>;

// A message that passed the checks, carried out for the client and answered.
void run_client_command(core::Core& core, const std::string& client_id,
                        const std::optional<std::string>& request_id,
                        const messages::ClientMessage& message);

// What the message answers when carried out as a command; holds no lock on
// entry or across a send.
Outcome execute_client_message(core::Core& core, const std::string& client_id,
                               const messages::ClientMessage& message);

}  // namespace client_commands
