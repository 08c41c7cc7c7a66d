// DesktopStore operations on the account certificate authority and on the
// devices whose account certificates this computer refuses.
#include <algorithm>

#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace store {

base::Result<bool> DesktopStore::set_account_ca(const PublicKey& key,
                                                std::string_view installed_by) {
  // The same authority again keeps its first installed_at and installed_by, and nothing is saved.
  if (state_.account_ca && state_.account_ca->fingerprint == key.fingerprint) return false;
  state_.account_ca =
      StoredAccountCa{key.line, key.fingerprint, now_text(), std::string(installed_by)};
  return saved(true);
}

base::Result<bool> DesktopStore::clear_account_ca() {
  if (!state_.account_ca) return false;
  state_.account_ca.reset();
  return saved(true);
}

base::Result<void> DesktopStore::allow_certificates(std::string_view device_id) {
  // An id that was not refused is a success that needs no save.
  if (std::erase(state_.refused_certificates, device_id) == 0) return {};
  return save();
}

base::Result<void> DesktopStore::refuse_certificates(std::string_view device_id) {
  // This check keeps each id from being added twice.
  if (certificate_refused(device_id)) return {};
  state_.refused_certificates.emplace_back(device_id);
  return save();
}

bool DesktopStore::certificate_refused(std::string_view device_id) const {
  const auto& refused = state_.refused_certificates;
  return std::find(refused.begin(), refused.end(), device_id) != refused.end();
}

base::Result<std::size_t> DesktopStore::forget_refusals(std::span<const std::string> device_ids) {
  const std::size_t removed =
      std::erase_if(state_.refused_certificates, [&](const std::string& id) {
        // The result counts the entries removed, not the ids asked for: with a, b and c refused,
        // forgetting b and d answers 1.
        return std::find(device_ids.begin(), device_ids.end(), id) != device_ids.end();
      });
  if (removed == 0) return std::size_t{0};
  return saved(removed);
}

bool DesktopStore::removal_needs_refusal(std::string_view device_id) const {
  const StoredDevice* d = find_device(device_id);
  // A device without a record counts as needing a refusal, since nothing here shows that it came
  // without an account. A recorded device needs one only when its record holds an account.
  return d == nullptr || d->account.has_value();
}

base::Result<void> DesktopStore::admit_certificate_device(models::AuthorizedDevice device,
                                                          const PublicKey& key) {
  // Set here whatever the caller filled in, and before the device is moved into authorize_device.
  device.via = "certificate";
  return authorize_device(std::move(device), key);
}

}  // namespace store
