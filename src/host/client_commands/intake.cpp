// A client's texts as they arrive, and the one dispatch of a client message:
// read, classed by its kind's rule (kinds.hpp), checked against what the
// client may send, then run by its kind's handler (handlers.hpp). "pair" and
// "auth" make a connection a signed-in device; the device's own standing
// needs a signed-in device; every command needs a device and, from a remote
// client, a device that is still paired. Each refusal answers the client
// alone and leaves its connection open.
#include "host/client_commands/intake.hpp"

#include <array>
#include <cassert>
#include <utility>
#include <variant>

#include "host/client_commands/commands.hpp"
#include "host/client_commands/handlers.hpp"
#include "host/client_commands/kinds.hpp"
#include "host/core/core.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/messages/client_message.hpp"
#include "host/messages/server_message.hpp"
#include "shared/debug/format.hpp"

namespace client_commands {
namespace {

using Message = messages::ClientMessage;

constexpr const char* bad_message = "The message could not be parsed.";

// A kind's row of the dispatch: its class, and the runner of that class. A
// kind that is not a command runs as a command only when asked to directly
// (tests, the fuzz target), and is refused there.
struct Row {
  Class of = Class::command;
  Refusal refusal;  // a pairing kind's, for a connection not signed in
  void (*unauthenticated)(const UnauthenticatedCall&, const Message&) = nullptr;
  void (*pairing)(const PairingCall&, const Message&) = nullptr;
  Outcome (*command)(const CommandCall&, const Message&) = nullptr;
};

// Sign-in and device requests never get past the intake as commands.
Outcome not_a_command(const CommandCall&, const Message& message) {
  return base::fail(debug::format("This host does not carry out \"{}\" requests yet.",
                                  codec::union_text(message)));
}

template <class Kind>
constexpr Row row_of() {
  using R = Rule<Kind>;
  Row row;
  row.of = R::of;
  if constexpr (R::of == Class::unauthenticated) {
    row.unauthenticated = [](const UnauthenticatedCall& call, const Message& message) {
      handle(call, std::get<Kind>(message));
    };
    row.command = not_a_command;
  } else if constexpr (R::of == Class::pairing) {
    row.refusal = R::refusal;
    row.pairing = [](const PairingCall& call, const Message& message) {
      handle(call, std::get<Kind>(message));
    };
    row.command = not_a_command;
  } else {
    static_assert(R::of == Class::command, "every class has its runner here");
    row.command = [](const CommandCall& call, const Message& message) -> Outcome {
      return handle(call, std::get<Kind>(message));
    };
  }
  return row;
}

template <std::size_t... I>
constexpr std::array<Row, sizeof...(I)> rows_of(std::index_sequence<I...>) {
  return {row_of<std::variant_alternative_t<I, Message>>()...};
}

// One row per kind, in the order of the message set.
constexpr auto rows = rows_of(std::make_index_sequence<std::variant_size_v<Message>>{});

const Row& row_for(const Message& message) {
  assert(!message.valueless_by_exception());
  return rows[message.index()];
}

void refuse(Core& core, const std::string& client_id, const std::optional<std::string>& request_id,
            const Refusal& refusal) {
  core.remote_clients().send_error(client_id, request_id, std::string(refusal.code),
                                   std::string(refusal.message));
}

// Whether a command may run: a device id, and for a remote client a device
// that is still stored. Refreshes the device's viewports.
bool admit_command(Core& core, const std::string& client_id,
                   const std::optional<std::string>& request_id) {
  const std::optional<std::string> device_id = core.remote_clients().client_device_id(client_id);
  if (!device_id) {
    refuse(core, client_id, request_id, not_signed_in);
    return false;
  }
  if (core.remote_clients().note_device_command(client_id, *device_id)) return true;
  // The device was revoked while this connection stayed signed in: it is
  // told so, leaves the registry and is closed, as the revocation would
  // have done.
  refuse(core, client_id, request_id, not_signed_in);
  core.remote_clients().drop_revoked_client(client_id, *device_id);
  return false;
}

}  // namespace

void handle_client_raw(Core& core, const std::string& client_id, const std::string& text) {
  core.remote_clients().note_client_activity(client_id);
  auto read = messages::read_client_message(text);
  if (!read)
    return core.remote_clients().send_error(client_id, std::nullopt, "BAD_MESSAGE", bad_message);
  const Message& message = *read;
  std::optional<std::string> request_id;
  if (auto id = messages::request_id(message)) request_id.emplace(*id);

  const Row& row = row_for(message);
  switch (row.of) {
    case Class::unauthenticated:
      return row.unauthenticated(UnauthenticatedCall{core, client_id, text}, message);
    case Class::pairing: {
      const std::optional<std::string> device_id =
          core.pairing().authenticated_device_id(client_id);
      if (!device_id) return refuse(core, client_id, request_id, row.refusal);
      return row.pairing(PairingCall{core, client_id, *device_id}, message);
    }
    case Class::command:
      if (!admit_command(core, client_id, request_id)) return;
      return run_client_command(core, client_id, request_id, message);
  }
}

void handle_url_sign_in(Core& core, const std::string& client_id, const std::string& text) {
  auto read = messages::read_client_message(text);
  if (!read) return;
  const auto* auth = std::get_if<client::Auth>(&*read);
  if (auth == nullptr) return;
  handle_client_raw(core, client_id, text);
  core.remote_clients().note_url_sign_in(client_id, auth->request_id);
}

void run_client_command(Core& core, const std::string& client_id,
                        const std::optional<std::string>& request_id,
                        const messages::ClientMessage& message) {
  if (const auto* attach = std::get_if<client::SessionAttach>(&message)) {
    core.remote_clients().note_client_viewing(client_id, attach->session_id, true);
  } else if (const auto* detach = std::get_if<client::SessionDetach>(&message)) {
    core.remote_clients().note_client_viewing(client_id, detach->session_id, false);
  }
  auto done = execute_client_message(core, client_id, message);
  if (!done)
    return core.remote_clients().send_error(client_id, request_id, "COMMAND_FAILED", done.error());
  if (*done) core.remote_clients().send_to_client(client_id, **done);
}

Outcome execute_client_message(Core& core, const std::string& client_id, const Message& message) {
  return row_for(message).command(CommandCall{core, client_id}, message);
}

}  // namespace client_commands
