// The host's account: whether a mobile device may come in with the account
// it reports, admitting a phone by its account certificate, the binding to
// an account (redeeming a bind code, giving it up and telling the account),
// and the refresh rounds of the account's device registry. The account
// service's calls block for up to their time-out, so they run as counted
// tasks on the runtime's blocking pool, with no lock held across a call.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/account/account_hold.hpp"
#include "host/core/account/refresh_gate.hpp"
#include "host/gate/identity.hpp"
#include "host/provisioning/control_plane_error.hpp"
#include "shared/base/result.hpp"

namespace store {
struct PublicKey;
}

namespace core {

class Core;

namespace account {

// A connection presenting an account certificate that passed the intake's
// checks: the sign-in text waits while a task decides.
struct CertificateClaim {
  std::string client_id;
  std::string text;  // the sign-in as received, handled again on admission
  std::optional<std::string> request_id;
  std::string fingerprint;
  std::string public_key;  // the normalised key line
  gate::GateCertificate certificate;
};

// A signed-in device's "host.bind.request" that passed the intake's checks.
struct HostBindClaim {
  std::string client_id;
  std::optional<std::string> request_id;
  std::string bind_code;
  std::string device_id;
  std::optional<std::string> device_account;  // the device's stored account
};

class Account {
 public:
  // `core` outlives this object (it is Core's member).
  explicit Account(Core& core) : core_(core) {}
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // ---- Admission ----
  // Whether the device may use this host with the account it reports; on a
  // conflict the client has been answered "ACCOUNT_CONFLICT" and none is
  // returned.
  std::optional<AccountAdmission> admit_account(const std::string& client_id,
                                                const std::optional<std::string>& request_id,
                                                const std::string& device_id,
                                                const std::optional<std::string>& account,
                                                bool already_paired);
  // Stores the device's reported account; broadcasts when it changed.
  void set_device_account(const std::string& device_id, const std::optional<std::string>& account);
  // Removes the other account's devices and asks the account about the
  // devices signed into none.
  void settle_admission(const std::string& device_id, const AccountAdmission& admission);
  // Notes the ids for the account to confirm and starts a refresh round.
  void ask_account_about(const std::vector<std::string>& device_ids);
  // Starts the task that closes a refused device's connections after 500 ms.
  void handle_device_account(const std::string& device_id);
  // Signals every connected client of the device to close.
  void close_device_sockets(const std::string& device_id);

  // ---- Certificates ----
  // Starts the certificate admission task.
  void admit_certificate(CertificateClaim claim);
  // The task's body: decide, refresh the account once when allowed, then
  // refuse, or store the device and handle the held sign-in again.
  void settle_certificate(const CertificateClaim& claim);
  // Forgets the account CA; rewrites the gate's keys and broadcasts when one
  // was removed and saved.
  void clear_account_ca();
  // Revokes here what the account removed; forgets the CA when the account
  // reports another or none.
  void apply_account_report(const std::vector<std::string>& revoked,
                            const std::optional<std::string>& ca_fingerprint);

  // ---- The registry and the binding ----
  // One refresh round of the account's device registry; none when it
  // succeeded or the host is not bound. Blocks on the account service.
  std::optional<provisioning::ControlPlaneError> refresh_account();
  // A refresh round as a task of its own.
  void start_refresh_round();
  // Clears the binding here and saves; nothing is sent.
  void drop_account_binding();
  // The account no longer has this computer: drops the binding and
  // removes that account's devices here.
  void leave_account();
  std::optional<std::string> host_secret();
  std::optional<std::string> endpoint_id();
  // Why an account key a device sent is not trusted: the user stopped
  // trusting account keys here (`refused`), or the store failed; the
  // sentence either way.
  struct AccountCaRefusal {
    bool refused = false;
    std::string message;
  };
  // Trusts the account key a signed-in device sent; rewrites the gate's
  // keys and broadcasts when it changed.
  base::Result<void, AccountCaRefusal> trust_account_ca(const store::PublicKey& key,
                                                        const std::string& device_id);
  // A signed-in device's bind request whose code passed the intake's
  // checks: refused "BIND_DENIED" while this computer is held by an
  // account, else redeemed by a task of its own.
  void request_host_bind(const std::string& client_id, const std::optional<std::string>& request_id,
                         const std::string& bind_code, const std::string& device_id);
  // Starts the task that redeems the code and answers the client.
  void handle_host_bind(HostBindClaim claim);
  // The task's body.
  void redeem_bind_code(const HostBindClaim& claim);
  // Drops the binding, notes the unbind and tells the account in a task.
  void forget_binding_telling_account();
  // Sends a noted unbind again; clears the note once the account has it.
  void settle_pending_unbind(const std::string& secret);
  // Once when remote access starts: an orphaned binding is given up, a
  // noted unbind settled, a round run, the registry refresher and the
  // overlay supervisor started.
  void resume_remote_node();
  // A round every 300 s while bound with a paired device; once per Core.
  void start_registry_refresher();
  // The account's tasks in flight (rounds, admissions, bindings, unbinds);
  // the refresher between its rounds and a refused device's closing wait
  // are not counted.
  int account_tasks() const { return account_tasks_.load(); }
  // Runs work(core) as a counted task on the blocking pool.
  void spawn_account_task(std::function<void(Core&)> work);

 private:
  Core& core_;
  RefreshGate refresh_gate_;
  std::atomic<bool> registry_refresher_started_{false};
  std::atomic<int> account_tasks_{0};
};

}  // namespace account
}  // namespace core
