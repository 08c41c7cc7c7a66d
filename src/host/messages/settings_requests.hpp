// Requests that change the host's settings (default shell, terminal colours,
// completion notices, keep-awake, path links), save or delete a launcher, set,
// reload and report the sending device's port bridges, and acknowledge
// completion notices. Values are read as sent; the host snaps them to what it
// keeps (threshold steps, auto-disable minutes) when it carries them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shared/codec/codec.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/shell.hpp"

namespace messages::client {

// The structs down to NoticeAck only hold values; the Describe specializations after the namespace
// give each its message name and bind a key to each member. A member added to a struct is not part
// of the message until a codec::field for it is added there too.
struct ShellDefault {
  std::string request_id;
  std::string shell_id;
};

struct LauncherSave {
  std::string request_id;
  models::LauncherDraft launcher;  // no id: a new launcher
};

struct LauncherDelete {
  std::string request_id;
  std::string launcher_id;
};

// Both scheme ids go together, so a sender that changes one also sends the other's current id;
// only the contrast flag can be left out.
struct TerminalTheme {
  std::string request_id;
  std::string dark_scheme_id;
  std::string light_scheme_id;
  std::optional<bool> high_contrast;  // none: leave the stored flag
};

struct NoticeThreshold {
  std::string request_id;
  // An unsigned count of milliseconds, so 0 or an off-step value such as 1234 fits here unchanged
  // and no range is enforced by the type.
  std::uint64_t threshold_ms = 0;
};

struct NoticeEnabled {
  std::string request_id;
  // Plain text rather than an enum, so a message with an unknown target can still be held,
  // together with the request_id that a refusal needs.
  std::string target;  // "desktop" or "mobile"; the host refuses any other
  bool enabled = false;
};

// The four switches below each set one boolean setting.
struct NoticeTerminal {
  std::string request_id;
  bool enabled = false;
};

// Has the same members as the other switches, so the type alone says which setting is meant.
struct KeepDeviceAwake {
  std::string request_id;
  bool enabled = false;
};

struct KeepScreenOn {
  std::string request_id;
  bool enabled = false;
};

struct TerminalPathLinks {
  std::string request_id;
  bool enabled = false;
};

// The members of the device's port-bridge setting, written directly in the
// message rather than nested, so that the array form lists them in place.
struct BridgeSet {
  std::string request_id;
  bool enabled = false;  // read, not kept: the host derives it from `bridges`
  // Because the host works out the enabled state from this list, a sender changes that state
  // through the list and not through the flag above.
  std::vector<models::PortBridge> bridges;
  // Starts from the same constant that the or_default of "autoDisableMinutes" returns, so a struct
  // built in code and a message without the key agree. Change the two together.
  std::uint32_t auto_disable_minutes = models::DevicePortBridging::kDefaultAutoDisableMinutes;
  bool keep_alive = false;
};

// Carries no device id: the bridges to reload are those of the device that sent the request.
struct BridgeReload {
  std::string request_id;
};

// The device's report on its bridges; no reply.
struct BridgeStatus {
  std::vector<models::PortBridgeStatus> statuses;
};

struct NoticeAck {
  std::string request_id;
  // One request can acknowledge several notices; an empty list names none.
  std::vector<std::string> notice_ids;
};

}  // namespace messages::client

// The specializations stand outside messages::client because a template of namespace codec can't
// be specialized from inside an unrelated namespace. Each must be seen before the codec is first
// used with its type, which keeping them beside the structs ensures.
template <>
struct codec::Describe<messages::client::ShellDefault> {
  using R = messages::client::ShellDefault;
  // A text of its own, not derived from the C++ type: renaming the struct leaves the message name
  // as it is, while editing this string changes what peers must send.
  static constexpr std::string_view name = "ShellDefault";
  // Each entry ties a camelCase key to a member through a member pointer, so members can be
  // renamed freely but keys can't. The order counts as well, since the array form lists values by
  // position: inserting or swapping entries shifts what each position means.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("shellId", &R::shell_id),
  };
};

template <>
struct codec::Describe<messages::client::LauncherSave> {
  using R = messages::client::LauncherSave;
  static constexpr std::string_view name = "LauncherSave";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("launcher", &R::launcher),
  };
};

template <>
struct codec::Describe<messages::client::LauncherDelete> {
  using R = messages::client::LauncherDelete;
  static constexpr std::string_view name = "LauncherDelete";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("launcherId", &R::launcher_id),
  };
};

template <>
struct codec::Describe<messages::client::TerminalTheme> {
  using R = messages::client::TerminalTheme;
  static constexpr std::string_view name = "TerminalTheme";
  // Only highContrast may be missing. Its default is an empty optional, which keeps "not sent"
  // apart from a sent false: the first leaves the stored flag alone, the second turns it off.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("darkSchemeId", &R::dark_scheme_id),
      codec::field("lightSchemeId", &R::light_scheme_id),
      codec::field("highContrast", &R::high_contrast).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::NoticeThreshold> {
  using R = messages::client::NoticeThreshold;
  static constexpr std::string_view name = "NoticeThreshold";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("thresholdMs", &R::threshold_ms),
  };
};

template <>
struct codec::Describe<messages::client::NoticeEnabled> {
  using R = messages::client::NoticeEnabled;
  static constexpr std::string_view name = "NoticeEnabled";
  // No entry here has or_default, so the false in the struct is merely the starting value of an
  // object made in code, not a declared default for a missing "enabled".
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("target", &R::target),
      codec::field("enabled", &R::enabled),
  };
};

// This description and the three after it list the same keys, so `name` is what tells the four
// switches apart; a copy that kept another's name would be taken for that setting.
template <>
struct codec::Describe<messages::client::NoticeTerminal> {
  using R = messages::client::NoticeTerminal;
  static constexpr std::string_view name = "NoticeTerminal";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("enabled", &R::enabled),
  };
};

template <>
struct codec::Describe<messages::client::KeepDeviceAwake> {
  using R = messages::client::KeepDeviceAwake;
  static constexpr std::string_view name = "KeepDeviceAwake";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("enabled", &R::enabled),
  };
};

template <>
struct codec::Describe<messages::client::KeepScreenOn> {
  using R = messages::client::KeepScreenOn;
  static constexpr std::string_view name = "KeepScreenOn";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("enabled", &R::enabled),
  };
};

template <>
struct codec::Describe<messages::client::TerminalPathLinks> {
  using R = messages::client::TerminalPathLinks;
  static constexpr std::string_view name = "TerminalPathLinks";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("enabled", &R::enabled),
  };
};

template <>
struct codec::Describe<messages::client::BridgeSet> {
  using R = messages::client::BridgeSet;
  static constexpr std::string_view name = "BridgeSet";
  // The two entries with defaults come last, so an array may end early without moving the values
  // before them. "enabled" keeps its place although its value is not used, because removing it
  // would shift "bridges" and all that follows.
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("enabled", &R::enabled),
      codec::field("bridges", &R::bridges),
      codec::field("autoDisableMinutes", &R::auto_disable_minutes).or_default([] {
        // A bare or_default would give the number's zero value; this function makes a message
        // without the key get the model's default minutes instead.
        return models::DevicePortBridging::kDefaultAutoDisableMinutes;
      }),
      codec::field("keepAlive", &R::keep_alive).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::BridgeReload> {
  using R = messages::client::BridgeReload;
  static constexpr std::string_view name = "BridgeReload";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
  };
};

template <>
struct codec::Describe<messages::client::BridgeStatus> {
  using R = messages::client::BridgeStatus;
  static constexpr std::string_view name = "BridgeStatus";
  // The one description here without "requestId", so code that handles these messages alike can't
  // count on that key.
  static constexpr auto fields = codec::Fields{
      codec::field("statuses", &R::statuses),
  };
};

template <>
struct codec::Describe<messages::client::NoticeAck> {
  using R = messages::client::NoticeAck;
  static constexpr std::string_view name = "NoticeAck";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("noticeIds", &R::notice_ids),
  };
};
