// The two files the host and the gate share in the gate's state directory:
// `bridges.json`, the bridges the host asks the gate to open, and
// `bridges-status.json`, how the gate reports each of them. The gate is
// another program, so its report is outside input: it is read leniently where
// it may omit things and counts as empty when it does not parse at all.
// Reading and writing the files themselves is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"

namespace port_bridges {

enum class BridgeMode : std::uint8_t {
  listen_peer,   // the device listens on the port; the gate forwards to the host's target
  listen_local,  // the gate listens on the host's loopback; it forwards to the device
};

// One bridge the gate is to open.
struct BridgeEntry {
  std::string id;  // the bridge key
  BridgeMode mode = BridgeMode::listen_peer;
  std::optional<std::uint16_t> port;  // "listen-peer" only: where the device listens
  std::optional<std::string> listen;  // "listen-local" only: "127.0.0.1:" and the port
  std::string target;                 // "127.0.0.1:" and the port, on the serving side
  std::string peer;                   // the device's key fingerprint

  bool operator==(const BridgeEntry&) const = default;
};

// The content of `bridges.json`. The revision grows by one with every write
// the host attempts, so the gate can tell a new list from the one it holds.
struct BridgeFile {
  std::uint64_t revision = 0;
  std::vector<BridgeEntry> bridges;

  bool operator==(const BridgeFile&) const = default;
};

// The gate's word on one bridge, as the bridge plan reads it. Only the states
// "failed" and "unreachable" are acted on.
struct NodeBridgeStatus {
  std::string id;  // the bridge key
  std::string state;
  std::string error;

  bool operator==(const NodeBridgeStatus&) const = default;
};

struct NodeBridgeStatusFile {
  std::vector<NodeBridgeStatus> bridges;
};

// The same report as the held-device switch reads it: traffic on the bridge.
struct NodeActivity {
  std::string id;                      // the bridge key
  std::uint64_t last_activity_ms = 0;  // milliseconds since the Unix epoch
  std::uint64_t open_connections = 0;

  bool operator==(const NodeActivity&) const = default;
};

struct NodeActivityFile {
  std::vector<NodeActivity> bridges;
};

// Compact JSON, as the gate reads it.
std::string write_bridge_file(const BridgeFile& file);

// The two views of `bridges-status.json`; text that does not parse as the
// view reads as an empty list.
std::vector<NodeBridgeStatus> read_gate_statuses(std::string_view text);
std::vector<NodeActivity> read_gate_activity(std::string_view text);

}  // namespace port_bridges

template <>
struct codec::EnumNames<port_bridges::BridgeMode> {
  static constexpr std::string_view name = "BridgeMode";
  static constexpr std::array<std::string_view, 2> texts{"listen-peer", "listen-local"};
};

template <>
struct codec::Describe<port_bridges::BridgeEntry> {
  using R = port_bridges::BridgeEntry;
  static constexpr std::string_view name = "BridgeEntry";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),         codec::field("mode", &R::mode),
      codec::field("port", &R::port),     codec::field("listen", &R::listen),
      codec::field("target", &R::target), codec::field("peer", &R::peer),
  };
};

template <>
struct codec::Describe<port_bridges::BridgeFile> {
  using R = port_bridges::BridgeFile;
  static constexpr std::string_view name = "BridgeFile";
  static constexpr auto fields = codec::Fields{
      codec::field("revision", &R::revision),
      codec::field("bridges", &R::bridges),
  };
};

// Every member of the gate's report may be left out; none may be null.
template <>
struct codec::Describe<port_bridges::NodeBridgeStatus> {
  using R = port_bridges::NodeBridgeStatus;
  static constexpr std::string_view name = "NodeBridgeStatus";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id).or_default(),
      codec::field("state", &R::state).or_default(),
      codec::field("error", &R::error).or_default(),
  };
};

template <>
struct codec::Describe<port_bridges::NodeBridgeStatusFile> {
  using R = port_bridges::NodeBridgeStatusFile;
  static constexpr std::string_view name = "NodeBridgeStatusFile";
  static constexpr auto fields = codec::Fields{
      codec::field("bridges", &R::bridges).or_default(),
  };
};

template <>
struct codec::Describe<port_bridges::NodeActivity> {
  using R = port_bridges::NodeActivity;
  static constexpr std::string_view name = "NodeActivity";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id).or_default(),
      codec::field("lastActivityMs", &R::last_activity_ms).or_default(),
      codec::field("openConnections", &R::open_connections).or_default(),
  };
};

template <>
struct codec::Describe<port_bridges::NodeActivityFile> {
  using R = port_bridges::NodeActivityFile;
  static constexpr std::string_view name = "NodeActivityFile";
  static constexpr auto fields = codec::Fields{
      codec::field("bridges", &R::bridges).or_default(),
  };
};
