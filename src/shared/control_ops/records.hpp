// The records of the control operations: what each operation takes and what
// it answers, described once for the codec. The host writes them; the
// command line and a starting host read them back through the same
// descriptions.
//
// Answers are read leniently: a member that is missing or of another kind
// reads as absent, so a reader shows what it can of a host of another build
// (a "-" in its place) instead of refusing the whole answer. The host always
// fills every member.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shared/codec/record.hpp"
#include "shared/codec/traits.hpp"
#include "shared/models/device.hpp"
#include "shared/models/firewall.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/update_status.hpp"
#include "shared/service/service.hpp"

namespace control_ops {

// --- arguments -----------------------------------------------------------

// Operations that take no arguments ignore whatever `args` holds; a caller
// sends an empty object.
struct NoArgs {
  bool operator==(const NoArgs&) const = default;
};

// "takeover": the requesting host's login session. Anything but a
// non-negative integer of 32 bits (absent, null, text) reads as none; a
// starting host sends null, having no session number here.
struct TakeoverArgs {
  std::optional<std::uint32_t> session_id;
  bool operator==(const TakeoverArgs&) const = default;
};

// "devices.revoke" (and its answer).
struct DeviceRef {
  std::optional<std::string> device_id;
  bool operator==(const DeviceRef&) const = default;
};

// "settings.reset" (and its answer): "settings", "prefs", "geometry", "all".
struct ScopeArgs {
  std::optional<std::string> scope;
  bool operator==(const ScopeArgs&) const = default;
};

// "default_terminal.set", "background.set".
struct EnabledArgs {
  bool enabled = false;
  bool operator==(const EnabledArgs&) const = default;
};

// "power.set": exactly one of the two switches.
struct PowerSetArgs {
  std::optional<bool> keep_device_awake;
  std::optional<bool> keep_screen_on;
  bool operator==(const PowerSetArgs&) const = default;
};

// --- answers -------------------------------------------------------------

// "hello": who this host is.
struct Identity {
  std::optional<std::uint64_t> build;  // this build's number
  std::optional<std::string> exe;      // the running executable; null when unknown
  std::optional<std::string> mode;     // "headless" for a headless host, else "ui"
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> protocol;
  std::optional<std::uint32_t> session_id;  // no login session number here: null
  std::optional<std::uint32_t> sid;         // null
  std::optional<std::string> version;
  bool operator==(const Identity&) const = default;
};

// "stop"; a later "stop" or "takeover" reads as one too (its pid).
struct StopAnswer {
  std::optional<std::uint32_t> pid;
  bool operator==(const StopAnswer&) const = default;
};

struct TakeoverAnswer {
  std::optional<std::string> action;  // "end", "handOff", or "leaving"
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> session_id;  // this host's session: null
  bool operator==(const TakeoverAnswer&) const = default;
};

// What a "stop" or "takeover" after the first one answers.
struct LeavingAnswer {
  std::string action = "leaving";
  std::uint32_t pid = 0;
  bool operator==(const LeavingAnswer&) const = default;
};

// An operation that answers nothing (null), or whose caller sends nothing.
struct Nothing {
  bool operator==(const Nothing&) const = default;
};

struct DeviceCounts {
  std::optional<std::uint64_t> online;
  std::optional<std::uint64_t> paired;
  bool operator==(const DeviceCounts&) const = default;
};

struct SessionCounts {
  std::optional<std::uint64_t> active;
  std::optional<std::uint64_t> local;
  std::optional<std::uint64_t> open;
  bool operator==(const SessionCounts&) const = default;
};

struct KeeperLink {
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> terminals;
  bool operator==(const KeeperLink&) const = default;
};

// The firewall as the status reports it.
struct FirewallReport {
  std::optional<bool> reachable;
  std::optional<std::string> state;
  bool operator==(const FirewallReport&) const = default;
};

// A member that tells "missing" (outer none) from null (inner none).
template <class T>
using Nullable = std::optional<std::optional<T>>;

// "status": which process runs the host and how it is doing.
struct HostStatus {
  std::optional<service::ServiceStatus> background;
  std::optional<bool> clean_environment;
  std::optional<DeviceCounts> devices;
  std::optional<std::string> exe;
  std::optional<FirewallReport> firewall;
  std::optional<std::string> host_id;
  std::optional<std::string> host_name;
  std::optional<std::uint16_t> listening_port;
  std::optional<std::string> mode;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint16_t> port;
  std::optional<std::string> serving_since;
  std::optional<std::uint32_t> session_id;  // null here
  std::optional<SessionCounts> sessions;
  Nullable<KeeperLink> terminal_keeper;  // null: no keeper linked
  std::optional<models::UpdateStatus> update;
  std::optional<std::uint64_t> uptime_seconds;
  std::optional<std::string> version;
  bool operator==(const HostStatus&) const = default;
};

// "devices.list".
struct DeviceList {
  std::optional<std::vector<models::AuthorizedDevice>> devices;
  std::optional<std::map<std::string, std::vector<models::PortBridgeStatus>>> port_bridge_status;
  bool operator==(const DeviceList&) const = default;
};

// "power.status", "power.set".
struct PowerState {
  std::optional<bool> keep_device_awake;
  std::optional<bool> keep_screen_on;
  // What the machine's sleep is held by now: "held", "not held", or
  // "unsupported" where logind is absent. A host of an earlier build leaves
  // it out.
  std::optional<std::string> sleep_inhibitor;
  bool operator==(const PowerState&) const = default;
};

// The "pairing" event of "pair".
struct PairingEvent {
  std::optional<std::string> expires_at;
  std::optional<bool> firewall_reachable;
  std::optional<std::string> host_name;
  std::optional<std::string> link;
  bool operator==(const PairingEvent&) const = default;
};

// "pair": the device that paired.
struct PairedDevice {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> platform;
  bool operator==(const PairedDevice&) const = default;
};

// Reads and writes a Nullable member: absent stays absent (the record
// leaves it out), null is kept as null.
template <class T>
struct NullableCodec {
  static void write(codec::Sink& sink, const Nullable<T>& value) {
    if (value && *value) {
      codec::Traits<T>::write(sink, **value);
    } else {
      sink.null();
    }
  }
  static bool read(const codec::Value& v, Nullable<T>& out, std::string& error) {
    if (v.is_null()) {
      out.emplace(std::nullopt);
      return true;
    }
    T inner{};
    if (!codec::Traits<T>::read(v, inner, error)) return false;
    out.emplace(std::move(inner));
    return true;
  }
  static std::string expecting() { return codec::Traits<T>::expecting(); }
};

}  // namespace control_ops

// Nothing is null on the wire, and anything reads as it.
template <>
struct codec::Traits<control_ops::Nothing> {
  static void write(Sink& sink, const control_ops::Nothing&) { sink.null(); }
  static bool read(const Value&, control_ops::Nothing&, std::string&) { return true; }
  static std::string expecting() { return "unit"; }
};

template <>
struct codec::Describe<control_ops::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::Describe<control_ops::TakeoverArgs> {
  using R = control_ops::TakeoverArgs;
  static constexpr std::string_view name = "TakeoverArgs";
  static constexpr auto fields = codec::Fields{
      codec::field("sessionId", &R::session_id).null_if_none().lenient(),
  };
};

template <>
struct codec::Describe<control_ops::DeviceRef> {
  using R = control_ops::DeviceRef;
  static constexpr std::string_view name = "DeviceRef";
  static constexpr auto fields = codec::Fields{
      codec::field("deviceId", &R::device_id).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::ScopeArgs> {
  using R = control_ops::ScopeArgs;
  static constexpr std::string_view name = "ScopeArgs";
  static constexpr auto fields = codec::Fields{
      codec::field("scope", &R::scope).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::EnabledArgs> {
  using R = control_ops::EnabledArgs;
  static constexpr std::string_view name = "EnabledArgs";
  static constexpr auto fields = codec::Fields{
      codec::field("enabled", &R::enabled),
  };
};

template <>
struct codec::Describe<control_ops::PowerSetArgs> {
  using R = control_ops::PowerSetArgs;
  static constexpr std::string_view name = "PowerSetArgs";
  static constexpr auto fields = codec::Fields{
      codec::field("keepDeviceAwake", &R::keep_device_awake).lenient(),
      codec::field("keepScreenOn", &R::keep_screen_on).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::Identity> {
  using R = control_ops::Identity;
  static constexpr std::string_view name = "Identity";
  static constexpr auto fields = codec::Fields{
      codec::field("build", &R::build).lenient(),
      codec::field("exe", &R::exe).null_if_none().lenient(),
      codec::field("mode", &R::mode).lenient(),
      codec::field("pid", &R::pid).lenient(),
      codec::field("protocol", &R::protocol).lenient(),
      codec::field("sessionId", &R::session_id).null_if_none().lenient(),
      codec::field("sid", &R::sid).null_if_none().lenient(),
      codec::field("version", &R::version).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::StopAnswer> {
  static constexpr std::string_view name = "StopAnswer";
  static constexpr auto fields = codec::Fields{
      codec::field("pid", &control_ops::StopAnswer::pid).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::TakeoverAnswer> {
  using R = control_ops::TakeoverAnswer;
  static constexpr std::string_view name = "TakeoverAnswer";
  static constexpr auto fields = codec::Fields{
      codec::field("action", &R::action).lenient(),
      codec::field("pid", &R::pid).lenient(),
      codec::field("sessionId", &R::session_id).null_if_none().lenient(),
  };
};

template <>
struct codec::Describe<control_ops::LeavingAnswer> {
  using R = control_ops::LeavingAnswer;
  static constexpr std::string_view name = "LeavingAnswer";
  static constexpr auto fields = codec::Fields{
      codec::field("action", &R::action),
      codec::field("pid", &R::pid),
  };
};

template <>
struct codec::Describe<control_ops::DeviceCounts> {
  using R = control_ops::DeviceCounts;
  static constexpr std::string_view name = "DeviceCounts";
  static constexpr auto fields = codec::Fields{
      codec::field("online", &R::online).lenient(),
      codec::field("paired", &R::paired).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::SessionCounts> {
  using R = control_ops::SessionCounts;
  static constexpr std::string_view name = "SessionCounts";
  static constexpr auto fields = codec::Fields{
      codec::field("active", &R::active).lenient(),
      codec::field("local", &R::local).lenient(),
      codec::field("open", &R::open).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::KeeperLink> {
  using R = control_ops::KeeperLink;
  static constexpr std::string_view name = "KeeperLink";
  static constexpr auto fields = codec::Fields{
      codec::field("pid", &R::pid).lenient(),
      codec::field("terminals", &R::terminals).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::FirewallReport> {
  using R = control_ops::FirewallReport;
  static constexpr std::string_view name = "FirewallReport";
  static constexpr auto fields = codec::Fields{
      codec::field("reachable", &R::reachable).lenient(),
      codec::field("state", &R::state).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::HostStatus> {
  using R = control_ops::HostStatus;
  static constexpr std::string_view name = "HostStatus";
  static constexpr auto fields = codec::Fields{
      codec::field("background", &R::background).lenient(),
      codec::field("cleanEnvironment", &R::clean_environment).lenient(),
      codec::field("devices", &R::devices).lenient(),
      codec::field("exe", &R::exe).null_if_none().lenient(),
      codec::field("firewall", &R::firewall).lenient(),
      codec::field("hostId", &R::host_id).lenient(),
      codec::field("hostName", &R::host_name).lenient(),
      codec::field("listeningPort", &R::listening_port).lenient(),
      codec::field("mode", &R::mode).lenient(),
      codec::field("pid", &R::pid).lenient(),
      codec::field("port", &R::port).lenient(),
      codec::field("servingSince", &R::serving_since).lenient(),
      codec::field("sessionId", &R::session_id).null_if_none().lenient(),
      codec::field("sessions", &R::sessions).lenient(),
      codec::field("terminalKeeper", &R::terminal_keeper)
          .lenient()
          .with<control_ops::NullableCodec<control_ops::KeeperLink>>(),
      codec::field("update", &R::update).lenient(),
      codec::field("uptimeSeconds", &R::uptime_seconds).lenient(),
      codec::field("version", &R::version).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::DeviceList> {
  using R = control_ops::DeviceList;
  static constexpr std::string_view name = "DeviceList";
  static constexpr auto fields = codec::Fields{
      codec::field("devices", &R::devices).lenient(),
      codec::field("portBridgeStatus", &R::port_bridge_status).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::PowerState> {
  using R = control_ops::PowerState;
  static constexpr std::string_view name = "PowerState";
  static constexpr auto fields = codec::Fields{
      codec::field("keepDeviceAwake", &R::keep_device_awake).lenient(),
      codec::field("keepScreenOn", &R::keep_screen_on).lenient(),
      codec::field("sleepInhibitor", &R::sleep_inhibitor).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::PairingEvent> {
  using R = control_ops::PairingEvent;
  static constexpr std::string_view name = "PairingEvent";
  static constexpr auto fields = codec::Fields{
      codec::field("expiresAt", &R::expires_at).lenient(),
      codec::field("firewallReachable", &R::firewall_reachable).lenient(),
      codec::field("hostName", &R::host_name).lenient(),
      codec::field("link", &R::link).lenient(),
  };
};

template <>
struct codec::Describe<control_ops::PairedDevice> {
  using R = control_ops::PairedDevice;
  static constexpr std::string_view name = "PairedDevice";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id).lenient(),
      codec::field("name", &R::name).lenient(),
      codec::field("platform", &R::platform).lenient(),
  };
};
