// A recall's content and the plaintext map of a payload.
#include "host/push/push_request.hpp"

#include <type_traits>
#include <utility>

namespace push {

PushPayload PushPayload::clear(std::string session_id, std::string host_id) {
  PushPayload payload;
  payload.kind = kClearKind;
  payload.session_id = std::move(session_id);
  payload.host_id = std::move(host_id);
  return payload;
}

std::map<std::string, std::string> PushPayload::data() const {
  // The keys come from the record's own member table, so the map and the
  // record's JSON form name every member alike.
  std::map<std::string, std::string> map;
  codec::for_each(codec::Describe<PushPayload>::fields, [&](const auto& f) {
    const auto& value = this->*(f.member);
    if constexpr (codec::is_optional<std::decay_t<decltype(value)>>::value) {
      if (value && !value->empty()) map.emplace(f.key, *value);
    } else {
      map.emplace(f.key, value);
    }
  });
  return map;
}

}  // namespace push
