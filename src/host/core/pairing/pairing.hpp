// Who may connect as a device: the pairing windows (a one-time token a QR
// code carries), pairing and signing in on a connection, the admission of a
// client once it did, the revocation that forgets a device and cuts off its
// connections, and the gate's two files that follow them (its key list and
// its open windows). One per Core, reached through `Core::pairing()`.
//
// The open windows live in `Inner` under "desktop state"; the gate's files
// are written with no lock of Core's held. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/gate_files/gate_files.hpp"
#include "shared/base/result.hpp"
#include "shared/models/pairing.hpp"

namespace gate {
struct GateIdentity;
}
namespace messages::client {
struct Auth;
struct Pair;
}  // namespace messages::client

namespace core {
class Core;
struct RemoteClient;
}  // namespace core

namespace core::pairing {

class Pairing {
 public:
  explicit Pairing(Core& core) : core_(core) {}
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  // The client's device when it paired or signed in on its connection.
  std::optional<std::string> authenticated_device_id(const std::string& client_id);
  // The stored device whose key the identity names; none while it pairs.
  std::optional<std::string> paired_device_for(const gate::GateIdentity& identity);
  // A device pairs through an open window ("pair"); it is answered either
  // way.
  void pair_device(const std::string& client_id, const messages::client::Pair& pair);
  // A device signs in ("auth") by its paired key or an account certificate.
  // `text`: the sign-in as received, held by a certificate admission;
  // `admitted`: the admission handing it back, which the link's sign-in
  // mark must not swallow.
  void sign_in(const std::string& client_id, const messages::client::Auth& auth,
               const std::string& text, bool admitted = false);
  // Opens a pairing window (a one-time token for 300 s) and tells the gate.
  base::Result<models::PairingPayload> start_pairing();
  // Closes the window of a token no device will use.
  void end_pairing(const std::string& token);
  // Forgets the device and cuts off every connection it has; the store's
  // error when it could not be removed.
  base::Result<void> revoke_device(const std::string& device_id);
  // Before the user removes a device from this computer: one that came with
  // an account is refused its certificates, so that it cannot come back by
  // them alone. The store's error when the refusal could not be saved.
  base::Result<void> refuse_certificates_for_removal(const std::string& device_id);
  // Rewrite the gate's key list and its open pairing windows.
  void write_authorized_keys();
  void write_pairing_window();

  // Marks the client signed in for the device, then checks the device is
  // still stored: a revocation that landed before the mark found no client
  // to cut off, so the client is cut off here. False when it was.
  bool admit_client(const std::string& client_id, const std::string& device_id);

 private:
  // Sends "device.removed" to each client and raises its close signal.
  void cut_off(const std::vector<RemoteClient>& clients);

  Core& core_;
  gate_files::GateFiles gate_files_;
};

}  // namespace core::pairing
