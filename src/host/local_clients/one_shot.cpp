/*
 * Decides from the text of one line whether it may run on a reserve seat. The type, and for an
 * enter request its detached flag, are read from either JSON form and then compared; no state is
 * kept.
 */
#include "host/local_clients/one_shot.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace local_clients {
namespace {

constexpr std::array<std::string_view, 5> answered_once{"local.hello", "local.list", "local.detach",
                                                        "local.send", "session.close"};
constexpr std::string_view enter = "local.enter";
// Where `detached` sits in the array form of "local.enter": after the type,
// requestId, cwd, shell, command, cols and rows.
constexpr std::size_t detached_at = 7;

}  // namespace

bool one_shot(std::string_view line) {
  // With exceptions off, malformed text gives a discarded value, neither object nor array, so it
  // ends in false.
  const auto value = nlohmann::json::parse(line, nullptr, false);
  std::string type;
  const nlohmann::json* detached = nullptr;
  if (value.is_object()) {
    auto it = value.find("type");
    if (it == value.end() || !it->is_string()) return false;
    type = it->get<std::string>();
    if (auto flag = value.find("detached"); flag != value.end()) detached = &*flag;
  } else if (value.is_array() && !value.empty() && value.front().is_string()) {
    type = value.front().get<std::string>();
    // Seven elements end at index 6, so the flag stays null and the enter is refused.
    if (value.size() > detached_at) detached = &value[detached_at];
  } else {
    return false;
  }
  // The type check comes first because get<bool> throws on a value such as 1.
  if (type == enter) return detached != nullptr && detached->is_boolean() && detached->get<bool>();
  return std::find(answered_once.begin(), answered_once.end(), type) != answered_once.end();
}

}  // namespace local_clients
