// Reading an error body, falling back to the empty one.
#include "host/provisioning/error_body.hpp"

#include "shared/codec/codec.hpp"

namespace provisioning {

ErrorBody read_error_body(std::string_view body) {
  // The codec's own nesting bound applies; unknown keys may hold anything
  // the service adds, so no tighter one is set.
  auto read = codec::from_text<ErrorBody>(body);
  if (!read) return ErrorBody{};
  return std::move(read).value();
}

}  // namespace provisioning
