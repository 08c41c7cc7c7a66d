// The JSON body the account service sends with a status that is not a
// success: a machine word ("unauthorized", "denied") and, for a refusal,
// its reason. Read leniently: whatever the body is, it gives an ErrorBody.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "shared/codec/record.hpp"

namespace provisioning {

struct ErrorBody {
  std::string error;  // empty when absent
  std::optional<std::string> reason;

  bool operator==(const ErrorBody&) const = default;
};

// The body as an ErrorBody; a body that is empty, not JSON, not an object
// or whose "error" or "reason" is not a text gives the empty ErrorBody
// (empty "error", no "reason"). Unknown keys are ignored.
ErrorBody read_error_body(std::string_view body);

}  // namespace provisioning

template <>
struct codec::Describe<provisioning::ErrorBody> {
  using R = provisioning::ErrorBody;
  static constexpr std::string_view name = "ErrorBody";
  // Only an object is an error body; a JSON array is not read as one.
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("error", &R::error).or_default(),
      codec::field("reason", &R::reason),
  };
};
