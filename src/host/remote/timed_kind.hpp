// The message type that the timing log lines name, found cheaply in the
// head of a JSON text without parsing it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace remote {

// Only the first this many bytes of a text are searched.
inline constexpr std::size_t timed_kind_window = 64;

// While the sync-debug log is on: the value of "type" when `"type":"` lies in
// the first `timed_kind_window` bytes (the whole text when that cut would
// split a UTF-8 character), its closing quote lies there too, and the value
// is one of `kinds`. Otherwise none, at no cost.
std::optional<std::string_view> timed_kind(std::string_view text,
                                           std::initializer_list<std::string_view> kinds);

namespace detail {
// The search itself, whatever the log's state.
std::optional<std::string_view> kind_in_head(std::string_view text,
                                             std::initializer_list<std::string_view> kinds);
}  // namespace detail

}  // namespace remote
