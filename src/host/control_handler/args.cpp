// Reading each operation's argument record; a refusal names what is missing.
#include <nlohmann/json.hpp>

#include "host/control_handler/steps.hpp"
#include "shared/codec/codec.hpp"
#include "shared/control/protocol.hpp"

namespace control_handler {

// Refusals made here carry the `invalid_args` code. The readers below use it, and so does the
// settings reset for a scope that does not parse.
control::OpError invalid(std::string message) {
  return control::OpError::make(control::codes::invalid_args, std::move(message));
}

namespace steps {

using nlohmann::json;

// A reference into the request, not a copy, so the request has to outlive every use of it.
const json& args_of(const control::Request& request) {
  return request.args;
}

bool emit(const Call& call, std::string_view event, const codec::JsonTree& data) {
  return call.events.emit(event, data.get());
}

// Cannot fail: whatever the request carries is ignored, even a value that is not an object.
template <>
std::variant<NoArgs, OpError> read_args<NoArgs>(const json&) {
  return NoArgs{};
}

template <>
std::variant<Nothing, OpError> read_args<Nothing>(const json&) {
  return Nothing{};
}

template <>
std::variant<TakeoverArgs, OpError> read_args<TakeoverArgs>(const json& args) {
  // A takeover is not refused for its arguments: a value that is no object, or an object that does
  // not read, gives default-made arguments instead.
  if (!args.is_object()) return TakeoverArgs{};
  auto read = codec::from_tree<TakeoverArgs>(args);
  return read ? *read : TakeoverArgs{};
}

template <>
std::variant<DeviceRef, OpError> read_args<DeviceRef>(const json& args) {
  // The refusal made by `text_arg` goes back unchanged.
  auto id = control::text_arg(args, "deviceId");
  if (!id) return id.error();
  return DeviceRef{*id};
}

template <>
std::variant<ScopeArgs, OpError> read_args<ScopeArgs>(const json& args) {
  // The order matters: `[]` on a const json object needs the key to exist, so `contains` comes
  // before it. A scope of 3 is refused just like an absent one; whether the text names a known
  // scope is settled in the operation's body.
  if (!args.is_object() || !args.contains("scope") || !args["scope"].is_string()) {
    return invalid("scope is required");
  }
  return ScopeArgs{args["scope"].get<std::string>()};
}

template <>
std::variant<EnabledArgs, OpError> read_args<EnabledArgs>(const json& args) {
  // Only a JSON boolean passes: 1 or "true" is refused, while false is a valid value.
  if (!args.is_object() || !args.contains("enabled") || !args["enabled"].is_boolean()) {
    return invalid("enabled is required");
  }
  return EnabledArgs{args["enabled"].get<bool>()};
}

template <>
std::variant<PowerSetArgs, OpError> read_args<PowerSetArgs>(const json& args) {
  // Members that are not booleans count as not given.
  std::optional<PowerSetArgs> read;
  if (args.is_object()) {
    if (auto parsed = codec::from_tree<PowerSetArgs>(args)) read = *parsed;
  }
  // Equal `has_value` results mean both or neither were given. keepScreenOn alone compares false
  // with true and passes; both together compare true with true and are refused. The body of
  // `op::PowerSet` dereferences one of the two on the strength of this.
  if (!read || read->keep_device_awake.has_value() == read->keep_screen_on.has_value()) {
    return invalid("one of keepDeviceAwake or keepScreenOn is required");
  }
  return *read;
}

}  // namespace steps

}  // namespace control_handler
