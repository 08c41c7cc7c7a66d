// Requests with which a client connects, pairs, signs in, keeps its device and
// account standing current, binds the host to an account and registers for
// push: one record per kind, its member table below in the order the array
// form lists the values.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "shared/codec/codec.hpp"
#include "shared/models/device.hpp"

namespace messages::client {

// A new device presents the pairing token of the QR code it scanned.
struct Pair {
  std::string request_id;
  std::string token;
  models::DeviceIdentity device;
  std::optional<std::string> account;
};

// A paired device signs in on a new connection; the fields only report the
// device's current state (the connection's key says which device it is).
struct Auth {
  std::string request_id;
  std::optional<std::string> name;
  std::optional<std::string> account;
  std::optional<std::string> android_id_hash;
};

struct DeviceAccount {
  std::string request_id;
  std::optional<std::string> account;  // none: signed out
};

struct DeviceUnpair {
  std::string request_id;
};

struct AccountCaSet {
  std::string request_id;
  std::string public_key;  // an OpenSSH key line
};

struct AccountCaClear {
  std::string request_id;
};

struct HostBindRequest {
  std::string request_id;
  std::string bind_code;
};

struct SnapshotRequest {
  std::string request_id;
};

struct Ping {};

struct DebugDiagnostics {
  std::string message;
};

// Registers or withdraws a push token with its seal key and grant.
struct PushToken {
  std::string request_id;
  std::string provider;              // "" or "fcm" are acted on
  std::optional<std::string> token;  // none or blank: withdraw
  std::optional<std::string> seal_key;
  std::optional<std::string> grant;
};

}  // namespace messages::client

template <>
struct codec::Describe<messages::client::Pair> {
  using R = messages::client::Pair;
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("token", &R::token),
      codec::field("device", &R::device),
      codec::field("account", &R::account).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::Auth> {
  using R = messages::client::Auth;
  static constexpr std::string_view name = "Auth";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("name", &R::name).or_default(),
      codec::field("account", &R::account).or_default(),
      codec::field("androidIdHash", &R::android_id_hash).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::DeviceAccount> {
  using R = messages::client::DeviceAccount;
  static constexpr std::string_view name = "DeviceAccount";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("account", &R::account).or_default(),
  };
};

template <>
struct codec::Describe<messages::client::DeviceUnpair> {
  using R = messages::client::DeviceUnpair;
  static constexpr std::string_view name = "DeviceUnpair";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
  };
};

template <>
struct codec::Describe<messages::client::AccountCaSet> {
  using R = messages::client::AccountCaSet;
  static constexpr std::string_view name = "AccountCaSet";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("publicKey", &R::public_key),
  };
};

template <>
struct codec::Describe<messages::client::AccountCaClear> {
  using R = messages::client::AccountCaClear;
  static constexpr std::string_view name = "AccountCaClear";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
  };
};

template <>
struct codec::Describe<messages::client::HostBindRequest> {
  using R = messages::client::HostBindRequest;
  static constexpr std::string_view name = "HostBindRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("bindCode", &R::bind_code),
  };
};

template <>
struct codec::Describe<messages::client::SnapshotRequest> {
  using R = messages::client::SnapshotRequest;
  static constexpr std::string_view name = "SnapshotRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
  };
};

template <>
struct codec::Describe<messages::client::Ping> {
  using R = messages::client::Ping;
  static constexpr std::string_view name = "Ping";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::Describe<messages::client::DebugDiagnostics> {
  using R = messages::client::DebugDiagnostics;
  static constexpr std::string_view name = "DebugDiagnostics";
  static constexpr auto fields = codec::Fields{
      codec::field("message", &R::message),
  };
};

// `provider` has a default but `token` after it has none, so an array that
// ends before `token` fails there, whether or not it holds `provider`.
template <>
struct codec::Describe<messages::client::PushToken> {
  using R = messages::client::PushToken;
  static constexpr std::string_view name = "PushToken";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &R::request_id),
      codec::field("provider", &R::provider).or_default(),
      codec::field("token", &R::token),
      codec::field("sealKey", &R::seal_key).or_default(),
      codec::field("grant", &R::grant).or_default(),
  };
};
