// The JSON form of a push route: the route's name as the one key, its text as
// the value.
#include "shared/models/push_via.hpp"

#include <array>
#include <string_view>

#include "shared/codec/enum.hpp"

namespace codec {

namespace {

// In the order of PushVia::Kind.
constexpr std::array<std::string_view, 2> kRouteKeys{"token", "grant"};

}  // namespace

void Traits<models::PushVia>::write(Sink& sink, const models::PushVia& via) {
  sink.begin_object();
  sink.key(kRouteKeys[static_cast<std::size_t>(via.kind)]);
  sink.string(via.text);
  sink.end_object();
}

bool Traits<models::PushVia>::read(const Value& v, models::PushVia& out, std::string& error) {
  if (v.kind() == Value::Kind::string) {
    if (find_text(kRouteKeys, v.string()) < 0) {
      return unknown_variant(v.string(), kRouteKeys, error);
    }
    error = "invalid type: unit variant, expected newtype variant";
    return false;
  }
  if (v.kind() != Value::Kind::object) return invalid_type(v, expecting(), error);
  if (v.members().size() != 1) return invalid_value(v, "map with a single key", error);
  const Member& only = v.members().front();
  int index = find_text(kRouteKeys, only.key);
  if (index < 0) return unknown_variant(only.key, kRouteKeys, error);
  std::string text;
  if (!Traits<std::string>::read(only.value, text, error)) return false;
  out = models::PushVia{static_cast<models::PushVia::Kind>(index), std::move(text)};
  return true;
}

}  // namespace codec
