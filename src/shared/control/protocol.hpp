// The control protocol: one compact JSON object per line (ended by a line
// feed, at most 1,048,576 bytes with it) between the host and the short-lived
// local processes that talk to it. A client sends a Request; the host answers
// with any number of Events for it and then exactly one Response. Reading
// never fails hard: every bad request line ends as an OpError the host sends
// back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shared/base/result.hpp"
#include "shared/codec/record.hpp"
#include "shared/control/endpoint.hpp"
#include "shared/control/op_error.hpp"

namespace control {

inline constexpr std::uint32_t protocol_version = 1;
// The longest line, its line feed included.
inline constexpr std::size_t max_line = 1'048'576;

struct Request {
  std::uint32_t v = protocol_version;
  std::uint64_t id = 0;  // chosen by the client, echoed in its events and answer
  std::string op;
  nlohmann::json args;  // null when not given
};

struct Response {
  std::optional<std::uint64_t> id;  // none when the line did not show one
  bool ok = false;
  std::optional<nlohmann::json> result;  // written exactly when ok
  std::optional<OpError> error;          // written exactly when not ok

  static Response success(std::uint64_t id, nlohmann::json result);
  static Response failure(std::optional<std::uint64_t> id, OpError error);

  // The result (null when absent) when ok; else the error, or `failed` "the
  // host gave no reason" when a failed answer carries none.
  base::Result<nlohmann::json, OpError> into_result() &&;
};

struct Event {
  std::uint64_t id = 0;
  std::string event;
  nlohmann::json data;
};

// A line the host sends: an Event when it reads as one, else a Response.
using ServerLine = std::variant<Event, Response>;

// Why a request line was refused, with its id when the line showed one.
struct RequestFailure {
  std::optional<std::uint64_t> id;
  OpError error;
};

// Trims white space, parses and checks one request line: malformed_request
// ("not JSON: {}", "not a request: {}") or unsupported_version ("this host
// speaks version 1, not {}").
base::Result<Request, RequestFailure> parse_request(std::string_view line);

// Each gives compact JSON and a line feed.
std::string encode_request(std::uint64_t id, std::string_view op, const nlohmann::json& args);
std::string encode_response(const Response& response);
std::string encode_event(std::uint64_t id, std::string_view event, const nlohmann::json& data);

// Trims and reads a host's line; the error is the reader's text.
base::Result<ServerLine> parse_server_line(std::string_view line);

// A readable form of a line that names its kind and members, for errors.
std::string describe(const ServerLine& line);

// The text argument `key` of `args` (null when args is no object or lacks
// it); invalid_args "`key`: <reader's complaint>" when it is not a string.
base::Result<std::string, OpError> text_arg(const nlohmann::json& args, std::string_view key);

}  // namespace control

template <>
struct codec::Describe<control::Request> {
  using R = control::Request;
  static constexpr std::string_view name = "Request";
  static constexpr auto fields = codec::Fields{
      codec::field("v", &R::v),
      codec::field("id", &R::id),
      codec::field("op", &R::op),
      codec::field("args", &R::args).or_default(),
  };
};

template <>
struct codec::Describe<control::Response> {
  using R = control::Response;
  static constexpr std::string_view name = "Response";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id).null_if_none(),
      codec::field("ok", &R::ok),
      codec::field("result", &R::result),
      codec::field("error", &R::error),
  };
};

template <>
struct codec::Describe<control::Event> {
  using R = control::Event;
  static constexpr std::string_view name = "Event";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("event", &R::event),
      codec::field("data", &R::data),
  };
};
