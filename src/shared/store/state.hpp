// The state file's document: StoredState and the records that belong to it
// alone (StoredHost, NetworkState, StoredDevice). Written only as pretty text
// (two-space indent, no newline after the final brace) and read from the
// file's bytes; never sent to clients.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"
#include "shared/models/account_device.hpp"
#include "shared/models/device.hpp"
#include "shared/models/overlay.hpp"
#include "shared/models/project.hpp"
#include "shared/store/account_ca.hpp"
#include "shared/store/desktop_prefs.hpp"
#include "shared/store/launchers.hpp"
#include "shared/store/settings.hpp"
#include "shared/window_geometry/window_geometry.hpp"

namespace store {

using window_geometry::WindowGeometry;

struct StoredHost {
  std::string id;    // version-4 UUID made with the first state, never changed
  std::string name;  // the computer's name, refreshed at every load

  bool operator==(const StoredHost&) const = default;
};

// Remote-access identity and account binding.
struct NetworkState {
  std::optional<std::string> endpoint_id;
  std::optional<models::OverlayRelays> custom_relays;
  std::optional<std::string> host_secret;  // the account bearer token
  std::optional<std::string> bound_by_device;
  std::optional<std::string> bound_account;
  std::vector<models::AccountDevice> account_devices;
  std::vector<std::string> departing_devices;
  // SHA-256 digests (lower-case hex) of refused push grants, oldest first.
  std::vector<std::string> refused_push_grants;
  std::optional<std::string> reported_host_name;
  std::optional<std::string> pending_unbind;

  bool operator==(const NetworkState&) const = default;
};

// One paired device: the record clients see, with its key, push and account
// data.
struct StoredDevice {
  models::AuthorizedDevice device;
  std::string public_key;  // empty: no usable key
  std::optional<std::string> push_token;
  std::optional<std::string> push_token_updated_at;  // RFC 3339, UTC
  std::optional<std::string> push_seal_key;
  std::optional<std::string> push_grant;
  std::optional<std::string> account;
  std::optional<std::string> android_id_hash;

  bool operator==(const StoredDevice&) const = default;
};

struct StoredState {
  // Compiled once in state.cpp: inlined, the copies, the destructor and the
  // comparison of every stored record were emitted in each source that holds
  // the state.
  StoredState();
  StoredState(const StoredState& other);
  StoredState(StoredState&& other) noexcept;
  StoredState& operator=(const StoredState& other);
  StoredState& operator=(StoredState&& other) noexcept;
  ~StoredState();

  StoredHost host;
  NetworkState network;
  std::vector<models::Project> projects;  // the saved projects, in stored order
  // Project ids in the user's order; may name projects not saved here.
  std::vector<std::string> project_order;
  std::vector<StoredDevice> devices;  // in the order they were last paired
  std::optional<StoredAccountCa> account_ca;
  bool account_ca_refused = false;
  std::vector<std::string> refused_certificates;  // device ids, each at most once
  Settings settings;
  std::vector<Launcher> launchers;  // in creation order
  DesktopPrefs desktop_prefs;
  std::optional<WindowGeometry> window_geometry;

  // A first state: a new host id, the computer's name, defaults elsewhere.
  static StoredState fresh();

  bool operator==(const StoredState& other) const;
};

// The document's pretty text.
std::string to_file_text(const StoredState& state);

// Reads a document from a file's bytes.
base::Result<StoredState> from_file_text(std::string_view bytes);

}  // namespace store

template <>
struct codec::Describe<store::StoredHost> {
  using R = store::StoredHost;
  static constexpr std::string_view name = "StoredHost";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
  };
};

template <>
struct codec::Describe<store::NetworkState> {
  using R = store::NetworkState;
  using Texts = std::vector<std::string>;
  static constexpr std::string_view name = "NetworkState";
  static constexpr auto fields = codec::Fields{
      codec::field("endpointId", &R::endpoint_id).or_default(),
      codec::field("customRelays", &R::custom_relays).or_default(),
      codec::field("hostSecret", &R::host_secret).or_default().null_if_none(),
      codec::field("boundByDevice", &R::bound_by_device).or_default().null_if_none(),
      codec::field("boundAccount", &R::bound_account).or_default().null_if_none(),
      codec::field("accountDevices", &R::account_devices)
          .or_default()
          .skip_if(codec::is_empty<std::vector<models::AccountDevice>>),
      codec::field("departingDevices", &R::departing_devices)
          .or_default()
          .skip_if(codec::is_empty<Texts>),
      codec::field("refusedPushGrants", &R::refused_push_grants)
          .or_default()
          .skip_if(codec::is_empty<Texts>),
      codec::field("reportedHostName", &R::reported_host_name).or_default(),
      codec::field("pendingUnbind", &R::pending_unbind).or_default(),
  };
};

template <>
struct codec::Describe<store::StoredDevice> {
  using R = store::StoredDevice;
  static constexpr std::string_view name = "StoredDevice";
  static constexpr auto fields = codec::Fields{
      codec::flatten(&R::device),
      codec::field("publicKey", &R::public_key).or_default(),
      codec::field("pushToken", &R::push_token),
      codec::field("pushTokenUpdatedAt", &R::push_token_updated_at),
      codec::field("pushSealKey", &R::push_seal_key),
      codec::field("pushGrant", &R::push_grant),
      codec::field("account", &R::account),
      codec::field("androidIdHash", &R::android_id_hash),
  };
};

template <>
struct codec::Describe<store::StoredState> {
  using R = store::StoredState;
  using Texts = std::vector<std::string>;
  static constexpr std::string_view name = "StoredState";
  static constexpr auto fields = codec::Fields{
      codec::field("host", &R::host),
      codec::field("network", &R::network).or_default(),
      codec::field("projects", &R::projects).or_default(),
      codec::field("projectOrder", &R::project_order).or_default(),
      codec::field("devices", &R::devices).or_default(),
      codec::field("accountCa", &R::account_ca).or_default(),
      codec::field("accountCaRefused", &R::account_ca_refused)
          .or_default()
          .skip_if(codec::is_false),
      codec::field("refusedCertificates", &R::refused_certificates)
          .or_default()
          .skip_if(codec::is_empty<Texts>),
      codec::field("settings", &R::settings),
      codec::field("launchers", &R::launchers)
          .or_default()
          .skip_if(codec::is_empty<std::vector<store::Launcher>>),
      codec::field("desktopPrefs", &R::desktop_prefs).or_default(),
      codec::field("windowGeometry", &R::window_geometry).or_default(),
  };
};
