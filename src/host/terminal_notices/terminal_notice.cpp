/*
 * Settles what of a raw title and body is left to show: both go through the same cleaning first,
 * and only the cleaned results decide whether there is a notice.
 */
#include "host/terminal_notices/terminal_notice.hpp"

#include <algorithm>

#include "shared/models/text.hpp"

namespace terminal_notices {

namespace {

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t max_chars) {
  std::u32string chars = models::text::decode_lossy(text);
  // Before the trim, so that a newline or tab at either end goes with the blanks.
  std::replace_if(chars.begin(), chars.end(), is_control, U' ');
  auto first = std::find_if_not(chars.begin(), chars.end(), models::text::is_white_space);
  // The backward search stops at `first`, so text of nothing but blanks gives a length of 0.
  auto last = std::find_if_not(chars.rbegin(), std::make_reverse_iterator(first),
                               models::text::is_white_space)
                  .base();
  const std::size_t kept = std::min(static_cast<std::size_t>(last - first), max_chars);
  return models::text::encode_utf8(
      std::u32string_view(chars.data() + (first - chars.begin()), kept));
}

std::optional<TerminalNotice> TerminalNotice::from_parts(std::string_view title,
                                                         std::string_view body) {
  TerminalNotice notice{clean_text(title, title_limit), clean_text(body, body_limit)};
  if (notice.body.empty()) {
    if (notice.title.empty()) return std::nullopt;
    // The title keeps its own, shorter limit here; the clear is needed because a moved-from string
    // has no specified content.
    notice.body = std::move(notice.title);
    notice.title.clear();
  }
  return notice;
}

}  // namespace terminal_notices
