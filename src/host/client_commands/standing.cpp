// The kinds that come before any command: pairing and signing in, which make
// a connection a signed-in device, and what a signed-in device may change
// about its own standing (its account, its pairing, the account's key,
// binding this computer to an account). Each answers the client itself.
#include <cstdio>

#include "host/client_commands/handlers.hpp"
#include "host/core/account/account.hpp"
#include "host/core/account_name.hpp"
#include "host/core/pairing/pairing.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/gate/device_key.hpp"

namespace client_commands {
namespace {

namespace server = messages::server;

constexpr const char* bind_invalid = "That code is not valid. Try again from the mobile device.";
constexpr const char* bad_account_ca = "The account key is not an ed25519 key.";

}  // namespace

// Nothing is returned here to send on, so pair_device gets the client id and has to deliver its
// own answer.
void handle(const UnauthenticatedCall& call, const client::Pair& asked) {
  call.core.pairing().pair_device(call.client_id, asked);
}

// Signing in is handed the message's text beside the parsed message, which pairing is not.
void handle(const UnauthenticatedCall& call, const client::Auth& asked) {
  call.core.pairing().sign_in(call.client_id, asked, call.text);
}

void handle(const PairingCall& call, const client::DeviceUnpair& asked) {
  // Answered before the pairing is revoked, so the client gets its Ok even when the revocation
  // then fails. Such a failure goes to stderr alone.
  call.core.remote_clients().send_to_client(call.client_id, server::Ok{asked.request_id});
  if (auto revoked = call.core.pairing().revoke_device(call.device_id); !revoked) {
    std::fprintf(stderr, "Quorvane could not remove a mobile device that unpaired: %s\n",
                 revoked.error().c_str());
  }
}

void handle(const PairingCall& call, const client::DeviceAccount& asked) {
  // The cleaned value is used both for admission and for storing, so the account that was admitted
  // is the one the device gets. It is empty when cleaning yields no account.
  const std::optional<std::string> account = core::clean_account(asked.account);
  const std::optional<core::account::AccountAdmission> admission =
      call.core.account().admit_account(call.client_id, asked.request_id, call.device_id, account,
                                        true);
  // Refused: the answer goes out, then the device's connections
  // close.
  if (!admission) return call.core.account().handle_device_account(call.device_id);
  // The order matters: the account is stored, the admission settled, and only then is the client
  // told Ok, so an Ok means both steps have run. A refused request has already returned and stores
  // nothing here.
  call.core.account().set_device_account(call.device_id, account);
  call.core.account().settle_admission(call.device_id, *admission);
  call.core.remote_clients().send_to_client(call.client_id, server::Ok{asked.request_id});
}

void handle(const PairingCall& call, const client::AccountCaSet& asked) {
  // Parsing comes first, so trust_account_ca only ever sees a well-formed key; text that doesn't
  // parse is answered BAD_ACCOUNT_CA.
  auto key = gate::parse_device_key(asked.public_key);
  if (!key) {
    return call.core.remote_clients().send_error(call.client_id, asked.request_id, "BAD_ACCOUNT_CA",
                                                 bad_account_ca);
  }
  if (auto trusted = call.core.account().trust_account_ca(*key, call.device_id); !trusted) {
    const core::account::Account::AccountCaRefusal& refusal = trusted.error();
    // The flag picks the code the client sees: ACCOUNT_CA_REFUSED when set, ACCOUNT_CA_FAILED
    // otherwise. The message is passed on in both cases.
    return call.core.remote_clients().send_error(
        call.client_id, asked.request_id,
        refusal.refused ? "ACCOUNT_CA_REFUSED" : "ACCOUNT_CA_FAILED", refusal.message);
  }
  // The fingerprint comes from the key as parsed, letting the client compare it with its own.
  call.core.remote_clients().send_to_client(
      call.client_id, server::AccountCaSaved{asked.request_id, key->fingerprint});
}

// Answers with the same kind as saving a key; the absent fingerprint is what marks the key as
// cleared.
void handle(const PairingCall& call, const client::AccountCaClear& asked) {
  call.core.account().clear_account_ca();
  call.core.remote_clients().send_to_client(call.client_id,
                                            server::AccountCaSaved{asked.request_id, std::nullopt});
}

void handle(const PairingCall& call, const client::HostBindRequest& asked) {
  const std::string& code = asked.bind_code;
  // Lengths are in bytes and both limits are included: a code of 128 passes, one of 129 does not.
  // This checks only the shape; whether the code is accepted is settled by the bind request below.
  if (code.size() < 4 || code.size() > 128 || !code.starts_with("qvb_")) {
    return call.core.remote_clients().send_error(call.client_id, asked.request_id, "BIND_INVALID",
                                                 bind_invalid);
  }
  call.core.account().request_host_bind(call.client_id, asked.request_id, code, call.device_id);
}

}  // namespace client_commands
