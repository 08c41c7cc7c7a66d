// The type search behind the timing log lines.
#include "host/remote/timed_kind.hpp"

#include "shared/debug/log.hpp"

namespace remote {

namespace detail {

std::optional<std::string_view> kind_in_head(std::string_view text,
                                             std::initializer_list<std::string_view> kinds) {
  std::string_view head = text;
  if (text.size() > timed_kind_window) {
    // A cut inside a character (a continuation byte follows it) keeps the
    // whole text instead.
    const bool splits = (static_cast<unsigned char>(text[timed_kind_window]) & 0xC0) == 0x80;
    if (!splits) head = text.substr(0, timed_kind_window);
  }
  constexpr std::string_view key = "\"type\":\"";
  const std::size_t at = head.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + key.size();
  const std::size_t end = head.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view kind = head.substr(begin, end - begin);
  for (const std::string_view candidate : kinds) {
    if (kind == candidate) return candidate;
  }
  return std::nullopt;
}

}  // namespace detail

std::optional<std::string_view> timed_kind(std::string_view text,
                                           std::initializer_list<std::string_view> kinds) {
  if (!debug::sync_debug()) return std::nullopt;
  return detail::kind_in_head(text, kinds);
}

}  // namespace remote
