// The rules of the device registry that need no service and no lock: which
// devices are declared, which ids the account is asked about, and which
// certificate refusals are no longer needed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/account_devices/records.hpp"
#include "host/provisioning/call.hpp"
#include "shared/store/state.hpp"

namespace account_devices {

// A request declares at most this many devices and asks about at most this
// many departing ids; an account list this long may be cut short, so it
// proves nothing about a refused certificate.
inline constexpr std::size_t kMaxListed = 50;

// 1 to 128 bytes; the first an ASCII letter or digit, the others letters,
// digits, "-", ".", ":" or "_".
bool is_device_id(std::string_view id);

// An RFC 3339 date and time as Unix milliseconds; none for any other text.
std::optional<std::int64_t> rfc3339_millis(std::string_view text);

// Every stored paired device, most recently seen first (unparsable times
// last, ties by id), at most kMaxListed.
std::vector<DeviceDeclaration> declarations_for(const store::StoredState& state);

// The previous list's ids that the current list no longer carries, in
// previous order.
std::vector<std::string> departed_device_ids(std::span<const models::AccountDevice> previous,
                                             std::span<const models::AccountDevice> current);

// The sent ids the reply confirms signed out, in sent order.
std::vector<std::string> confirmed_signed_out(std::span<const std::string> sent,
                                              std::span<const std::string> signed_out);

// What a round leaves in departingDevices.
struct DepartingInputs {
  std::span<const std::string> current;           // departingDevices now
  std::span<const std::string> sent;              // what this pass sent
  std::span<const std::string> departed;          // the account stopped listing them
  std::span<const std::string> confirmed;         // signed out, revoked here
  std::span<const models::AccountDevice> listed;  // the reply's devices
  const store::StoredState& state;                // for the devices still paired
};
std::vector<std::string> next_departing(const DepartingInputs& in);

// The refused certificate ids the account no longer lists; none when the
// list holds kMaxListed or more.
std::vector<std::string> refusals_no_longer_needed(std::span<const std::string> refused,
                                                   std::span<const models::AccountDevice> listed);

// POST "/v1/host/devices" with the host secret.
provisioning::CallResult<DevicesReply> report_devices(const DevicesRequest& request,
                                                      std::string_view host_secret,
                                                      provisioning::CallSettings settings = {});

// Device ids joined with ", ", for the log lines that name them.
std::string joined(std::span<const std::string> ids);

}  // namespace account_devices
