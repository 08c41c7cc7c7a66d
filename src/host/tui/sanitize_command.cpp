// Works on scalar values, not bytes, so that the cut never splits a
// character and the count is the one a person sees.
#include "host/tui/sanitize_command.hpp"

#include <string>

#include "shared/models/text.hpp"

namespace tui {

namespace {

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

std::optional<std::string> sanitize_command(std::string_view text) {
  std::u32string shown;
  bool blank = false;  // white space seen since the last character kept
  for (char32_t c : models::text::decode_lossy(text)) {
    if (is_control(c) || models::text::is_white_space(c)) {
      blank = true;
      continue;
    }
    if (blank && !shown.empty()) shown.push_back(U' ');
    blank = false;
    shown.push_back(c);
  }
  if (shown.empty()) return std::nullopt;
  if (shown.size() > shown_command_limit) {
    shown.resize(shown_command_limit - 1);
    if (shown.back() == U' ') shown.pop_back();
    shown.push_back(U'\u2026');
  }
  return models::text::encode_utf8(shown);
}

}  // namespace tui
