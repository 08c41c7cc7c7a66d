// The title parser: every OSC 0 or OSC 2 sequence, "ESC ] 0 ;" or
// "ESC ] 2 ;", then a text without BEL or ESC, then BEL or ST. An ESC that
// does not begin ST ends the text without a title, and may itself begin the
// next sequence.
#include <string>

#include "host/output_parsers/output_parsers.hpp"
#include "host/output_parsers/report_readers.hpp"
#include "shared/codec/utf8.hpp"

namespace output_parsers {
namespace {

// The title as shown: controls removed (C0, DEL and C1), at most
// `title_limit` characters, each invalid stretch of bytes one U+FFFD.
std::string clean_title(std::string_view raw) {
  std::string out;
  std::size_t kept = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::size_t at = 0;
  while (at < raw.size() && kept < title_limit) {
    const std::size_t n = codec::utf8::sequence_length(p + at, raw.size() - at);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      at += codec::utf8::invalid_length(p + at, raw.size() - at);
      ++kept;
      continue;
    }
    const bool c0_or_del = n == 1 && (p[at] < 0x20 || p[at] == 0x7f);
    // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
    const bool c1 = n == 2 && p[at] == 0xC2 && p[at + 1] <= 0x9F;
    if (!c0_or_del && !c1) {
      out.append(raw.substr(at, n));
      ++kept;
    }
    at += n;
  }
  return out;
}

}  // namespace

std::vector<std::string> parse_terminal_titles(std::string_view text) {
  return titles_of(title_bodies(text));
}

std::vector<std::string> titles_of(const std::vector<std::string>& bodies) {
  std::vector<std::string> titles;
  for (const std::string& body : bodies) {
    std::string title = clean_title(body);
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

}  // namespace output_parsers
