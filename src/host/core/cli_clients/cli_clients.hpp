// Command-line terminal clients: each terminal-socket connection is a client
// of the registry whose device id is its own id (so it may run commands
// without pairing), with a command-line part naming its terminal program and
// the sessions bound to it. Their `local.*` requests are run here; any other
// text is a client message. One per Core, reached through
// `Core::cli_clients()`; its state lives in the client registry. Any thread.
#pragma once

#include <functional>
#include <string>

#include "host/local_messages/local_messages.hpp"

namespace core {
class Core;
}

namespace core::cli_clients::replies {
struct SessionMarks;
}

namespace core::cli_clients {

class CliClients {
 public:
  explicit CliClients(Core& core) : core_(core) {}
  CliClients(const CliClients&) = delete;
  CliClients& operator=(const CliClients&) = delete;

  void add_local_client(const std::string& client_id, std::function<bool(std::string)> send);
  void handle_local_raw(const std::string& client_id, const std::string& text);
  void execute_local_message(const std::string& client_id,
                             const local_messages::LocalMessage& message);
  // Sessions the client bound end with it, unless `end_bound` is false (the
  // host let go of a client that fell behind; it comes back and binds again).
  void remove_local_client(const std::string& client_id, bool end_bound = true);
  bool detach_local_session(const std::string& session_id);
  bool unbind_local_session(const std::string& client_id, const std::string& session_id);

 private:
  // Sends one reply line (replies.hpp) to the client.
  void send_local(const std::string& client_id, std::string text);
  // Who shows each session and which sessions a local client holds.
  replies::SessionMarks session_marks();

  Core& core_;
};

}  // namespace core::cli_clients
