// A remote device as Core sees one connection of it: a gate identity made
// from a test key, and the outbound queue and close signal the transport
// would hold, recorded for the test.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "host/client_commands/intake.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/gate/device_key.hpp"
#include "host/gate/identity.hpp"
#include "shared/base64/base64.hpp"

namespace core_test {

// An ed25519 public key line whose 32 key bytes all equal `seed`.
inline std::string device_key_line(unsigned char seed) {
  std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
  blob.append(32, static_cast<char>(seed));
  return "ssh-ed25519 " + base64::encode(blob);
}

inline gate::GateIdentity identity_of(unsigned char seed, bool pairing) {
  gate::GateIdentity identity;
  identity.public_key = device_key_line(seed);
  identity.key = gate::parse_device_key(identity.public_key)->fingerprint;
  identity.via = "lan";
  identity.pairing = pairing;
  return identity;
}

class RemoteConnection {
 public:
  RemoteConnection(core::Core& core, std::string id, gate::GateIdentity identity)
      : core_(core), id_(std::move(id)) {
    core_.remote_clients().add_direct_client(
        id_, std::move(identity),
        [inbox = inbox_](std::string text) {
          std::lock_guard lock(inbox->mutex);
          if (inbox->closed) return false;
          inbox->texts.push_back(std::move(text));
          return true;
        },
        [inbox = inbox_] {
          std::lock_guard lock(inbox->mutex);
          inbox->closed = true;
          return true;
        });
  }
  const std::string& id() const { return id_; }

  void say(const nlohmann::json& value) {
    client_commands::handle_client_raw(core_, id_, value.dump());
  }
  void say(const std::string& text) { client_commands::handle_client_raw(core_, id_, text); }

  // Everything received so far, in order.
  std::vector<nlohmann::json> received() const {
    std::lock_guard lock(inbox_->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& text : inbox_->texts) out.push_back(nlohmann::json::parse(text));
    return out;
  }
  // The types of what was received, past the unasked snapshots.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& value : received()) {
      if (value.value("type", "") == "snapshot" && !value.contains("requestId")) continue;
      out.push_back(value.value("type", ""));
    }
    return out;
  }
  // The one message received since the last call (null when none or more),
  // past the state snapshots every device is sent unasked.
  nlohmann::json only_new() {
    auto all = received();
    const std::size_t seen = std::exchange(seen_, all.size());
    std::vector<nlohmann::json> fresh;
    for (std::size_t i = seen; i < all.size(); ++i) {
      if (all[i].value("type", "") == "snapshot" && !all[i].contains("requestId")) continue;
      fresh.push_back(all[i]);
    }
    return fresh.size() == 1 ? fresh.front() : nlohmann::json();
  }
  bool closed() const {
    std::lock_guard lock(inbox_->mutex);
    return inbox_->closed;
  }
  void leave() { core_.remote_clients().remove_client(id_); }

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<std::string> texts;
    bool closed = false;
  };
  core::Core& core_;
  std::string id_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::size_t seen_ = 0;
};

}  // namespace core_test
