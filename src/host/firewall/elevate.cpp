// The user's sentences for a refused allow, and the allow itself (see
// elevate.hpp).
#include "host/firewall/elevate.hpp"

namespace firewall {
namespace elevate {

std::string AccessError::message() const {
  switch (kind) {
    case Kind::cancelled:
      return "The password prompt was cancelled, so Quorvane is still not allowed.";
    case Kind::failed:
      return text;
  }
  return text;
}

}  // namespace elevate

std::optional<elevate::AccessError> allow_command(
    const std::vector<std::filesystem::path>& programs) {
  if (programs.empty()) {
    return elevate::AccessError::failed("Could not locate this app's executables.");
  }
  return std::nullopt;
}

}  // namespace firewall
