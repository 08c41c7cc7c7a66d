// DesktopStore operations on paired devices, their push routes and refused
// grants, and the authorized-keys text for the gate companion.
#include <algorithm>

#include "shared/security/sha256.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/host_name.hpp"

namespace store {

namespace push_grant {

std::string grant_hash(std::string_view grant) {
  return security::sha256_hex(grant);
}

}  // namespace push_grant

// The pointer leads into the device vector, so adding or erasing a device makes it invalid: use it
// at once and don't keep it. Null when no device has the id.
StoredDevice* DesktopStore::find_device(std::string_view id) {
  for (StoredDevice& d : state_.devices) {
    if (d.device.id == id) return &d;
  }
  return nullptr;
}

const StoredDevice* DesktopStore::find_device(std::string_view id) const {
  // The cast only shares the search above, which changes nothing; the result goes out as const
  // again.
  return const_cast<DesktopStore*>(this)->find_device(id);
}

base::Result<void> DesktopStore::authorize_device(models::AuthorizedDevice device,
                                                  const PublicKey& key) {
  // Removes the entry with this id and also one that holds this key under another id, so a key
  // never leads to two devices. Pairing A with a key that B holds drops both old entries and adds
  // the new A. Nothing is carried over from them: account, push token, seal key and grant start
  // unset.
  std::erase_if(state_.devices, [&](const StoredDevice& d) {
    return d.device.id == device.id || d.device.key_fingerprint == key.fingerprint;
  });
  // Taken from the key, whatever the caller's device says, so that device_by_key finds the entry
  // by the same key whose line is stored.
  device.key_fingerprint = key.fingerprint;
  StoredDevice stored;
  stored.device = std::move(device);
  stored.public_key = key.line;
  state_.devices.push_back(std::move(stored));
  return save();
}

base::Result<void> DesktopStore::revoke_device(std::string_view id) {
  std::erase_if(state_.devices, [&](const StoredDevice& d) { return d.device.id == id; });
  // Saves even when nothing was erased, so repeating a revoke whose save failed tries the write
  // again.
  return save();
}

base::Result<void> DesktopStore::touch_device(std::string_view id) {
  StoredDevice* d = find_device(id);
  if (d == nullptr) return {};
  d->device.last_seen_at = now_text();
  return save();
}

const StoredDevice* DesktopStore::device_by_key(std::string_view fingerprint) const {
  // An empty fingerprint would otherwise match a stored device that has none.
  if (fingerprint.empty()) return nullptr;
  for (const StoredDevice& d : state_.devices) {
    if (d.device.key_fingerprint == fingerprint && !d.public_key.empty()) return &d;
  }
  return nullptr;
}

std::optional<std::string> DesktopStore::device_account(std::string_view id) const {
  const StoredDevice* d = find_device(id);
  // An unknown device and a device without an account both give none.
  return d != nullptr ? d->account : std::nullopt;
}

base::Result<bool> DesktopStore::set_device_account(std::string_view id,
                                                    std::optional<std::string> account) {
  StoredDevice* d = find_device(id);
  if (d == nullptr || d->account == account) return false;
  d->account = std::move(account);
  return saved(true);
}

base::Result<bool> DesktopStore::update_device_name(std::string_view id, std::string_view name) {
  // Cleaning comes before the comparison, so a name that cleans to the stored one counts as
  // unchanged and causes no write.
  auto cleaned = host_name::clean_device_name(name);
  if (!cleaned) return false;
  StoredDevice* d = find_device(id);
  if (d == nullptr || d->device.name == *cleaned) return false;
  d->device.name = std::move(*cleaned);
  return saved(true);
}

base::Result<bool> DesktopStore::record_device_android_id_hash(std::string_view id,
                                                               std::string hash) {
  StoredDevice* d = find_device(id);
  // The first hash stays: once one is recorded, a later one, even a different one, is ignored and
  // gives false.
  if (d == nullptr || d->android_id_hash) return false;
  d->android_id_hash = std::move(hash);
  return saved(true);
}

// Shared by the seal key and grant setters, which pick the field by member pointer. True means the
// device exists, so an equal value gives true without a save; a value of none clears the field.
base::Result<bool> DesktopStore::set_device_text(std::string_view id,
                                                 std::optional<std::string> StoredDevice::*member,
                                                 std::optional<std::string> value) {
  StoredDevice* d = find_device(id);
  if (d == nullptr) return false;
  if ((*d).*member == value) return true;
  (*d).*member = std::move(value);
  return saved(true);
}

base::Result<bool> DesktopStore::set_device_push_token(std::string_view id,
                                                       std::optional<std::string> token) {
  StoredDevice* d = find_device(id);
  if (d == nullptr) return false;
  // Sending the same token again keeps its old time stamp and leaves the file alone.
  if (d->push_token == token) return true;
  // Clearing the token clears its time as well.
  d->push_token_updated_at = token ? std::optional<std::string>(now_text()) : std::nullopt;
  d->push_token = std::move(token);
  return saved(true);
}

base::Result<bool> DesktopStore::set_device_push_seal_key(std::string_view id,
                                                          std::optional<std::string> key) {
  return set_device_text(id, &StoredDevice::push_seal_key, std::move(key));
}

base::Result<bool> DesktopStore::set_device_push_grant(std::string_view id,
                                                       std::optional<std::string> grant) {
  return set_device_text(id, &StoredDevice::push_grant, std::move(grant));
}

base::Result<bool> DesktopStore::set_device_port_bridging(std::string_view id,
                                                          models::DevicePortBridging bridging) {
  StoredDevice* d = find_device(id);
  if (d == nullptr) return false;
  if (d->device.port_bridging == bridging) return true;
  d->device.port_bridging = std::move(bridging);
  return saved(true);
}

std::optional<PushRoute> DesktopStore::push_route_of(std::string_view id) const {
  const StoredDevice* d = find_device(id);
  // Without a seal key there is no route, even when a grant or token is stored, because a route
  // must carry the key.
  if (d == nullptr || !d->push_seal_key) return std::nullopt;
  // The grant first: the token route needs the host's account secret, the
  // grant carries its own right to push.
  if (d->push_grant) return PushRoute{models::PushVia::grant(*d->push_grant), *d->push_seal_key};
  if (d->push_token) return PushRoute{models::PushVia::token(*d->push_token), *d->push_seal_key};
  return std::nullopt;
}

base::Result<void> DesktopStore::refuse_push_grant(std::string_view grant) {
  std::string digest = push_grant::grant_hash(grant);
  auto& refused = state_.network.refused_push_grants;
  // A grant refused again keeps its place in the list, so it does not become newer.
  if (std::find(refused.begin(), refused.end(), digest) != refused.end()) return {};
  // Taken before the append: with 50 digests stored, the new one makes 51 and the oldest, at the
  // front, is erased, leaving 50.
  const bool full = refused.size() >= refused_push_grant_limit;
  refused.push_back(std::move(digest));
  if (full) refused.erase(refused.begin());
  return save();
}

bool DesktopStore::push_grant_refused(std::string_view grant) const {
  const auto& refused = state_.network.refused_push_grants;
  return std::find(refused.begin(), refused.end(), push_grant::grant_hash(grant)) != refused.end();
}

base::Result<void> DesktopStore::set_reported_host_name(std::string name) {
  state_.network.reported_host_name = std::move(name);
  return save();
}

namespace {
// A key text that would break its line (and so could add a line of its own
// choosing to the gate's file) cannot be a key; it gets no line.
bool fits_one_line(std::string_view key) {
  // The length 3 is given because a string view made from the bare literal would end before the
  // NUL and miss it.
  return key.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
}  // namespace

std::string DesktopStore::authorized_keys() const {
  std::string text =
      "# Written by Quorvane, which rewrites it: each line is one paired\n"
      "# device's public key, and removing a line revokes that device. Add keys\n"
      "# for your own OpenSSH clients to user_authorized_keys beside this file.\n";
  for (const StoredDevice& d : state_.devices) {
    // Only this device is left out; the rest still get their lines.
    if (d.public_key.empty() || !fits_one_line(d.public_key)) continue;
    text += d.public_key;
    text += " quorvane:";
    // Only these characters of the id reach the label, so it can hold no space or line break: "a
    // b/1" becomes "ab1". The label is a comment to OpenSSH, so dropping characters does not
    // change which key is accepted.
    for (char c : d.device.id) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
      if (kept) text += c;
    }
    text += '\n';
  }
  // The cert-authority marker makes OpenSSH accept certificates signed by this key, rather than
  // the key itself as a login.
  if (state_.account_ca && fits_one_line(state_.account_ca->public_key)) {
    text += "cert-authority " + state_.account_ca->public_key + " quorvane:account-ca\n";
  }
  return text;
}

}  // namespace store
