// A client's texts as they arrive, for what carries them: remote access's
// connections, and through Core (handed `handle_client_raw` when the host is
// wired) the terminal socket's clients.
#pragma once

#include <string>

namespace core {
class Core;
}  // namespace core

namespace client_commands {

// One text from the client, in arrival order, read as a client message and
// checked against what the client may send; every answer goes to the
// client's outbound queue. Holds no lock on entry or across a send.
void handle_client_raw(core::Core& core, const std::string& client_id, const std::string& text);

// The sign-in text the connection's link carried; anything but "auth" is
// ignored.
void handle_url_sign_in(core::Core& core, const std::string& client_id, const std::string& text);

}  // namespace client_commands
