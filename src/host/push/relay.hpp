// What travels to and from the push relay of the account service: the sealed
// envelope, the two request bodies and the relay's reply. The relay sees the
// envelope, never the notice in plain text.
//
// JSON forms (compact, keys in this order):
//   SealedEnvelope  {"v":"1","k","sealed"}
//   GrantRequest    {"data","collapseKey","priority"}            grant route
//   RelayRequest    {"hostId","deviceId","token","data","collapseKey",
//                    "priority"}                                  token route
//   RelayReply      {"result"}
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "host/push/push_request.hpp"
#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"

namespace push {

struct SealedEnvelope {
  std::string v = "1";  // the sealing scheme
  std::string k;        // which device key sealed it (see push::seal::seal)
  std::string sealed;   // standard base64 of key, nonce, ciphertext and tag

  bool operator==(const SealedEnvelope&) const = default;
};

struct GrantRequest {
  SealedEnvelope data;
  std::string collapse_key;
  std::string priority;

  bool operator==(const GrantRequest&) const = default;
};

struct RelayRequest {
  std::string host_id;
  std::string device_id;
  std::string token;
  SealedEnvelope data;
  std::string collapse_key;
  std::string priority;

  bool operator==(const RelayRequest&) const = default;
};

struct RelayReply {
  std::string result;  // "delivered", "unregistered", "dropped" or a word we do not know

  bool operator==(const RelayReply&) const = default;
};

// "session:" and the session id: a newer push of a session replaces an older
// one still waiting at the device's push service, recalls included.
std::string collapse_key(const PushPayload& payload);

// "high" or "normal".
std::string_view priority(bool high_priority);

// The body of a push on the grant route (the grant itself is the bearer).
GrantRequest grant_request(const PushRequest& request, SealedEnvelope envelope);

// The body of a push on the token route (the host secret is the bearer).
// Only for a request whose route is a token.
RelayRequest relay_request(const PushRequest& request, std::string host_id,
                           SealedEnvelope envelope);

// Reads a 2xx answer's body. Unknown keys are skipped; the error is the
// codec's text, for the caller's invalid-response error.
base::Result<RelayReply> read_relay_reply(std::string_view body);

}  // namespace push

template <>
struct codec::Describe<push::SealedEnvelope> {
  using R = push::SealedEnvelope;
  static constexpr std::string_view name = "SealedEnvelope";
  static constexpr auto fields = codec::Fields{
      codec::field("v", &R::v),
      codec::field("k", &R::k),
      codec::field("sealed", &R::sealed),
  };
};

template <>
struct codec::Describe<push::GrantRequest> {
  using R = push::GrantRequest;
  static constexpr std::string_view name = "GrantRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("data", &R::data),
      codec::field("collapseKey", &R::collapse_key),
      codec::field("priority", &R::priority),
  };
};

template <>
struct codec::Describe<push::RelayRequest> {
  using R = push::RelayRequest;
  static constexpr std::string_view name = "RelayRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("hostId", &R::host_id),
      codec::field("deviceId", &R::device_id),
      codec::field("token", &R::token),
      codec::field("data", &R::data),
      codec::field("collapseKey", &R::collapse_key),
      codec::field("priority", &R::priority),
  };
};

template <>
struct codec::Describe<push::RelayReply> {
  using R = push::RelayReply;
  static constexpr std::string_view name = "RelayReply";
  static constexpr auto fields = codec::Fields{
      codec::field("result", &R::result),
  };
};
