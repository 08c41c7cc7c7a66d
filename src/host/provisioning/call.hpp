// The one way the host calls the account service: a POST of a request
// record as compact JSON below the service's base URL, with the client
// header, "cache-control: no-store" and an optional bearer token, answered
// by a reply record or a ControlPlaneError. Each account call (bind, device
// registry, push relay) is this procedure with its own path and records.
//
// A call blocks its thread for up to its time-out: run it on the blocking
// pool, never on a runtime worker, and never with a host lock held. Nothing
// is retried here and nothing is logged: retrying and logging are each
// caller's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/provisioning/classify.hpp"
#include "host/provisioning/control_plane_error.hpp"
#include "shared/base/result.hpp"
#include "shared/codec/codec.hpp"

namespace provisioning {

// For the whole exchange of one call: connection, TLS, request and reply.
inline constexpr std::chrono::milliseconds kCallTimeout{10000};

// A call's reply or its error.
template <class T>
using CallResult = base::Result<T, ControlPlaneError>;

// How the service is reached, the same for every call a caller makes:
// `ca_file` names a PEM file of trust anchors used instead of the system's
// store (a test's double), empty for the system's store; the time-out is
// kCallTimeout for every real call, and tests shorten it.
struct CallSettings {
  std::string_view ca_file;
  std::chrono::milliseconds timeout = kCallTimeout;
};

namespace detail {

// Posts the JSON body to the base URL followed by the path and gives the
// body of a 2xx reply whole, or the call's error: "the control plane could
// not be reached" caused by the transport's text when no reply head came,
// invalid_response for a 2xx whose body did not arrive whole, and
// classify_error of the status and error body for any other status.
CallResult<std::string> exchange(std::string_view path, std::string json,
                                 std::optional<std::string_view> bearer,
                                 std::chrono::milliseconds timeout, std::string_view ca_file = {});

}  // namespace detail

// Calls path (for example "/v1/host/devices") with the request record and,
// when given, "Authorization: Bearer <bearer>"; reads a 2xx body as Reply
// (unknown keys ignored unless Reply's description says otherwise; a
// nlohmann::json Reply takes any JSON value, for calls whose answer the
// host does not read).
template <class Reply, class Request>
CallResult<Reply> call(std::string_view path, const Request& request,
                       std::optional<std::string_view> bearer, CallSettings settings = {}) {
  CallResult<std::string> body =
      detail::exchange(path, codec::to_text(request), bearer, settings.timeout, settings.ca_file);
  if (!body) return std::move(body).take_error();
  auto reply = codec::from_text<Reply>(*body);
  if (!reply) return invalid_response();
  return std::move(reply).value();
}

}  // namespace provisioning
