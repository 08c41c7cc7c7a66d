// How a push notification reaches a device: by the device's push token
// (relayed through the host's account) or by a push grant the account service
// issued for it; each route carries its text.
#pragma once

#include <string>
#include <utility>

namespace push {

struct PushVia {
  enum class Kind { token, grant };

  Kind kind = Kind::token;
  std::string text;

  static PushVia token(std::string text) { return {Kind::token, std::move(text)}; }
  static PushVia grant(std::string text) { return {Kind::grant, std::move(text)}; }

  bool operator==(const PushVia&) const = default;
};

}  // namespace push
