// The host's durable state: one StoredState document in the state file,
// rewritten whole after every change.
//
// The host owns one DesktopStore, made by load() at start, and calls into it
// only with its "desktop state" lock held; the store takes no lock of its
// own. Every change is made in memory first and then saved; a failed save is
// returned to the caller and leaves the change in memory, so the next
// successful save writes it. Callers tell clients of a change only after the
// store reports success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base/clock.hpp"
#include "shared/base/result.hpp"
#include "shared/models/device.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/project.hpp"
#include "shared/models/push_via.hpp"
#include "shared/store/account_ca.hpp"
#include "shared/store/desktop_prefs.hpp"
#include "shared/store/launchers.hpp"
#include "shared/store/settings.hpp"
#include "shared/store/state.hpp"

namespace store {

// The refused-grant list keeps this many digests, the newest.
inline constexpr std::size_t refused_push_grant_limit = 50;

// A device's push route and the key its pushes are sealed with.
struct PushRoute {
  models::PushVia via;
  std::string seal_key;

  bool operator==(const PushRoute&) const = default;
};

// Seams for tests of load().
struct LoadOptions {
  // The store's clock (the system's when none): its wall time names the
  // quarantine copy and stamps what the store records.
  std::shared_ptr<base::Clock> clock;
};

// The error of a change that is in force but whose save failed: the save's
// error, then that the change holds only until the host restarts (unless a
// later save writes it), so that nobody takes it for stored.
base::Error unsaved_change(base::Error failed_save);

class DesktopStore {
 public:
  DesktopStore(std::filesystem::path path, StoredState state,
               std::shared_ptr<base::Clock> clock = base::system_clock())
      : path_(std::move(path)), state_(std::move(state)), clock_(std::move(clock)) {}

  // The clock whose wall time stamps devices, push tokens and the account
  // authority: the host's own, once it holds the store.
  void use_clock(std::shared_ptr<base::Clock> clock) { clock_ = std::move(clock); }

  // Reads the state file at `path` and writes it back. A missing file gives
  // the older files or a fresh state; a file that does not parse is copied
  // aside as "<path>.corrupt-<ms>" first. Fails, leaving every file as it
  // was, when the file exists but cannot be read, when a file that does not
  // parse cannot be copied aside, or when the final save fails.
  static base::Result<DesktopStore> load(const std::filesystem::path& path,
                                         const LoadOptions& options = {});

  // Writes the whole document to the state file.
  base::Result<void> save();

  const std::filesystem::path& path() const { return path_; }
  const StoredState& state() const { return state_; }
  // For members without an operation here (settings switches, account and
  // overlay data): change, then save().
  StoredState& state() { return state_; }

  // Projects. Errors besides a failed save: "A project already exists for
  // this folder.", "Project order repeats a project.", "Project order does
  // not match the saved projects.".
  base::Result<void> save_project(models::Project project, std::span<const std::string> order);
  base::Result<void> reorder_projects(std::span<const std::string> order);
  base::Result<void> remove_project(std::string_view id);
  // Puts the projects and projectOrder into `order` (projects it does not
  // name follow in their order); does not save.
  void apply_order(std::span<const std::string> order);

  // Devices, found by exact id. "Changed" results are true only when the
  // document changed and was saved; "found" results whenever the device
  // exists. An unknown id changes nothing and gives false or success.
  base::Result<void> authorize_device(models::AuthorizedDevice device, const PublicKey& key);
  base::Result<void> revoke_device(std::string_view id);
  base::Result<void> touch_device(std::string_view id);
  const StoredDevice* device_by_key(std::string_view fingerprint) const;
  std::optional<std::string> device_account(std::string_view id) const;
  base::Result<bool> set_device_account(std::string_view id, std::optional<std::string> account);
  base::Result<bool> update_device_name(std::string_view id, std::string_view name);
  base::Result<bool> record_device_android_id_hash(std::string_view id, std::string hash);
  base::Result<bool> set_device_push_token(std::string_view id, std::optional<std::string> token);
  base::Result<bool> set_device_push_seal_key(std::string_view id, std::optional<std::string> key);
  base::Result<bool> set_device_push_grant(std::string_view id, std::optional<std::string> grant);
  base::Result<bool> set_device_port_bridging(std::string_view id,
                                              models::DevicePortBridging bridging);

  // Push routes and refused grants (kept as digests only).
  std::optional<PushRoute> push_route_of(std::string_view id) const;
  base::Result<void> refuse_push_grant(std::string_view grant);
  bool push_grant_refused(std::string_view grant) const;
  base::Result<void> set_reported_host_name(std::string name);

  // The gate companion's authorized-keys text, built fresh.
  std::string authorized_keys() const;

  // The account certificate authority and certificate refusals.
  base::Result<bool> set_account_ca(const PublicKey& key, std::string_view installed_by);
  base::Result<bool> clear_account_ca();
  base::Result<void> allow_certificates(std::string_view device_id);
  base::Result<void> refuse_certificates(std::string_view device_id);
  bool certificate_refused(std::string_view device_id) const;
  base::Result<std::size_t> forget_refusals(std::span<const std::string> device_ids);
  bool removal_needs_refusal(std::string_view device_id) const;
  base::Result<void> admit_certificate_device(models::AuthorizedDevice device,
                                              const PublicKey& key);

  // The user's choices.
  base::Result<void> set_terminal_theme(std::string dark_scheme_id, std::string light_scheme_id,
                                        std::optional<bool> high_contrast);
  base::Result<bool> set_desktop_prefs(const DesktopPrefsPatch& patch);
  base::Result<bool> migrate_desktop_prefs(const DesktopPrefsPatch& patch);
  base::Result<void> reset(ResetScope scope);
  base::Result<void> set_window_geometry(const std::optional<WindowGeometry>& geometry);
  // Inserts (a new id) or replaces (an id that is stored) and saves; gives
  // the id, or "That launcher no longer exists.".
  base::Result<std::string> save_launcher(Launcher launcher);
  base::Result<void> delete_launcher(std::string_view id);

 private:
  StoredDevice* find_device(std::string_view id);
  const StoredDevice* find_device(std::string_view id) const;
  base::Result<bool> set_device_text(std::string_view id,
                                     std::optional<std::string> StoredDevice::*member,
                                     std::optional<std::string> value);
  // Saves and answers `value`, or the save's error.
  template <class T>
  base::Result<T> saved(T value) {
    if (auto written = save(); !written) return std::move(written).take_error();
    return value;
  }

  // The clock's wall time as RFC 3339 text.
  std::string now_text() const;

  std::filesystem::path path_;
  StoredState state_;
  std::shared_ptr<base::Clock> clock_;
};

// The comparison key of a stored project folder: models::path_key of the text
// without a Windows verbatim prefix.
std::string folder_key(std::string_view path);

namespace push_grant {
// The lower-case hex SHA-256 digest of a grant's bytes.
std::string grant_hash(std::string_view grant);
}  // namespace push_grant

}  // namespace store
