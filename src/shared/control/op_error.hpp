// The error a control answer carries: a lower-snake-case code and a sentence
// for a person.
#pragma once

#include <string>
#include <string_view>

#include "shared/codec/record.hpp"

namespace control {

struct OpError {
  std::string code;
  std::string message;

  static OpError make(std::string_view code, std::string message) {
    return OpError{std::string(code), std::move(message)};
  }
  bool operator==(const OpError&) const = default;
};

// The complete set of codes used on the control socket.
namespace codes {
inline constexpr std::string_view malformed_request = "malformed_request";
inline constexpr std::string_view unsupported_version = "unsupported_version";
inline constexpr std::string_view unknown_op = "unknown_op";
inline constexpr std::string_view invalid_args = "invalid_args";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view expired = "expired";
inline constexpr std::string_view not_found = "not_found";
}  // namespace codes

}  // namespace control

template <>
struct codec::Describe<control::OpError> {
  static constexpr std::string_view name = "OpError";
  static constexpr auto fields = codec::Fields{
      codec::field("code", &control::OpError::code),
      codec::field("message", &control::OpError::message),
  };
};
