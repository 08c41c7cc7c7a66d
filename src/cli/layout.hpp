// How the command line lays out the host's answers for a person: any JSON
// value as one short text, aligned columns, and a list of labelled values.
// Pure functions over text; widths count characters, not bytes, so names in
// any script stay aligned.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/codec/codec.hpp"

namespace cli {

// "-" for null, a missing member (pass nullptr) and the empty string; a
// string as it is; anything else as compact JSON.
std::string cli_value_text(const nlohmann::json* value);
std::string cli_value_text(const nlohmann::json& value);

// The value text of `object`'s member `key`; "-" when the object is not an
// object or has no such member.
std::string member_text(const nlohmann::json& object, std::string_view key);

// The same for a member of an answer record: "-" when absent or an empty
// text, a text as it is, anything else as its compact JSON.
inline std::string value_text(const std::string& text) {
  return text.empty() ? "-" : text;
}
template <class T>
std::string value_text(const std::optional<T>& value) {
  if (!value) return "-";
  if constexpr (std::is_same_v<T, std::string>) {
    return value_text(*value);
  } else {
    return codec::to_text(*value);
  }
}

namespace output {

// The number of characters of a UTF-8 text.
std::size_t char_count(std::string_view text);

// A header line and one line per row; every cell but the last is padded to
// its column's width plus two; trailing white space is removed and every
// line ends with a newline.
std::string table(const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows);

// One line per pair: the label padded to the longest label, two spaces, the
// value, a newline.
std::string pairs(const std::vector<std::pair<std::string, std::string>>& list);

}  // namespace output
}  // namespace cli
