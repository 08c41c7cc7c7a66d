// Letting the companions in through the firewall, and the ways that can fail.
//
// With no per-application firewall there is nothing to add a program to and
// no administrator prompt to show: once the companions are found, the answer
// is done. Only a build without them fails, because then there is nothing
// the user could let in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace firewall {
namespace elevate {

// Why the companions are still not let in. The user's sentence is `message`.
struct AccessError {
  enum class Kind { cancelled, failed };
  Kind kind = Kind::failed;
  std::string text;  // the failure's own text, for `failed`

  static AccessError cancelled() { return {Kind::cancelled, {}}; }
  static AccessError failed(std::string text) { return {Kind::failed, std::move(text)}; }

  std::string message() const;
  bool operator==(const AccessError&) const = default;
};

}  // namespace elevate

// Lets `programs` in. None, or the reason they are still kept out.
std::optional<elevate::AccessError> allow_command(
    const std::vector<std::filesystem::path>& programs);

}  // namespace firewall
