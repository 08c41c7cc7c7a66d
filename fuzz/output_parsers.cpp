// A session's output as any program may write it, run through the title and
// working-directory parsers: they never crash, every title is clean UTF-8
// text without controls and within its limit, every directory is non-empty
// UTF-8, and cutting the output anywhere only ever finds the first of the
// titles and directories the whole gives; when the rest after the cut may
// end no report, it finds all of them. Reading both at once finds the same.
#include "host/output_parsers/output_parsers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/output_parsers/report_end.hpp"
#include "shared/codec/utf8.hpp"

namespace {

std::optional<std::string> fixed_host() {
  return "studio.local";
}

std::size_t chars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool is_prefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto titles = output_parsers::parse_terminal_titles(text);
  for (const std::string& title : titles) {
    if (title.empty() || !codec::utf8::is_valid(title)) std::abort();
    if (chars(title) > output_parsers::title_limit) std::abort();
    for (std::size_t i = 0; i < title.size(); ++i) {
      const auto c = static_cast<unsigned char>(title[i]);
      if (c < 0x20 || c == 0x7f) std::abort();
      if (c == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) <= 0x9F) {
        std::abort();
      }
    }
  }

  const auto dirs = output_parsers::parse_working_directories(text, fixed_host);
  for (const std::string& dir : dirs) {
    if (dir.empty() || !codec::utf8::is_valid(dir)) std::abort();
  }

  // One reading for both finds what the two readings find.
  const auto reports = output_parsers::parse_reports(text, fixed_host);
  if (reports.titles != titles || reports.directories != dirs) std::abort();

  // A cut chosen by the input itself.
  const std::size_t cut = size == 0 ? 0 : (data[0] * 131u + data[size - 1]) % (size + 1);
  const std::string_view early = text.substr(0, cut);
  if (!is_prefix(output_parsers::parse_terminal_titles(early), titles)) std::abort();
  if (!is_prefix(output_parsers::parse_working_directories(early, fixed_host), dirs)) std::abort();
  if (!output_parsers::may_end_a_report(early, text.substr(cut))) {
    if (output_parsers::parse_terminal_titles(early) != titles) std::abort();
    if (output_parsers::parse_working_directories(early, fixed_host) != dirs) std::abort();
  }
  return 0;
}
