// The records of binding a host to an account and of giving the binding up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "shared/codec/record.hpp"

namespace provisioning {

// A host secret: "qvh_" and at least 40 bytes in all; the rest is the
// service's.
bool is_host_secret(std::string_view secret);

// The body of POST "/v1/host/redeem" (no bearer token).
struct RedeemRequest {
  std::string host_id;
  std::optional<std::string> endpoint_id;  // left out when the host has none
  std::string bind_code;
};

struct RedeemReply {
  std::string host_secret;
};

// The body of POST "/v1/host/unbind" (the bearer is the secret given up).
struct UnbindRequest {
  std::string host_id;
};

}  // namespace provisioning

template <>
struct codec::Describe<provisioning::RedeemRequest> {
  using R = provisioning::RedeemRequest;
  static constexpr std::string_view name = "RedeemRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("hostId", &R::host_id),
      codec::field("endpointId", &R::endpoint_id),
      codec::field("bindCode", &R::bind_code),
  };
};

template <>
struct codec::Describe<provisioning::RedeemReply> {
  using R = provisioning::RedeemReply;
  static constexpr std::string_view name = "RedeemReply";
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("hostSecret", &R::host_secret),
  };
};

template <>
struct codec::Describe<provisioning::UnbindRequest> {
  using R = provisioning::UnbindRequest;
  static constexpr std::string_view name = "UnbindRequest";
  static constexpr auto fields = codec::Fields{
      codec::field("hostId", &R::host_id),
  };
};
