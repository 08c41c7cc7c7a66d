// How a push notification reaches a device: by the device's push token
// (relayed through the host's account) or by a push grant the account service
// issued for it; each route carries its text.
//
// Its JSON form names the route by its one key: {"token":"…"} or
// {"grant":"…"}.
#pragma once

#include <string>
#include <utility>

#include "shared/codec/traits.hpp"

namespace models {

struct PushVia {
  enum class Kind { token, grant };

  Kind kind = Kind::token;
  std::string text;

  static PushVia token(std::string text) { return {Kind::token, std::move(text)}; }
  static PushVia grant(std::string text) { return {Kind::grant, std::move(text)}; }

  bool operator==(const PushVia&) const = default;
};

}  // namespace models

// Read from an object with exactly one key, "token" or "grant", whose value is
// a text; a bare "token" or "grant" lacks the text and is refused.
template <>
struct codec::Traits<models::PushVia> {
  static void write(Sink& sink, const models::PushVia& via);
  static bool read(const Value& v, models::PushVia& out, std::string& error);
  static std::string expecting() { return "enum PushVia"; }
};
