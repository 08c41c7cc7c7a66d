// The working-directory parser: every OSC sequence, "ESC ]", then a body
// without BEL, then BEL or ST (the first of them ends the body, so an ESC
// that does not begin ST stays in it). Only two bodies name a directory:
// "9;9;" with a plain path and "7;" with a file URL.
#include <string>

#include "host/output_parsers/bel_or_esc.hpp"
#include "host/output_parsers/file_url.hpp"
#include "host/output_parsers/osc_start.hpp"
#include "host/output_parsers/output_parsers.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/models/text.hpp"

namespace output_parsers {
namespace {

// Whether an OSC that names a directory may begin in the text: every one
// begins "ESC ] 7 ;" or "ESC ] 9 ; 9 ;". Most output tails hold neither (a
// coloured one is full of links, OSC 8), and are answered without finding
// where each of their sequences ends.
bool may_name_a_directory(std::string_view text) {
  for (std::size_t at = 0; (at = find_osc_start(text, at)) != std::string_view::npos; ++at) {
    const std::string_view body = text.substr(at + 2);
    if (body.starts_with("7;") || body.starts_with("9;9;")) return true;
  }
  return false;
}

// Where the body that begins at `from` ends (the BEL or the ESC of ST), or
// npos when neither comes.
std::size_t body_end(std::string_view text, std::size_t from) {
  const char* const end = text.data() + text.size();
  for (std::size_t at = from; at < text.size(); ++at) {
    at = static_cast<std::size_t>(next_bel_or_esc(text.data() + at, end) - text.data());
    if (at == text.size()) break;
    if (text[at] == '\x07') return at;
    if (at + 1 < text.size() && text[at + 1] == '\\') return at;
  }
  return std::string_view::npos;
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::optional<std::string> directory_of(std::string_view body, LazyHostName& machine) {
  if (body.size() > 3 && body.starts_with("9;9;")) {
    std::string_view path = trim_quotes(models::text::trim_white_space(body.substr(4)));
    if (path.empty()) return std::nullopt;
    std::string out;
    codec::utf8::append_lossy(out, path);
    return out;
  }
  if (body.size() >= 2 && body.starts_with("7;")) {
    return directory_from_file_url(body.substr(2), machine);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> parse_working_directories(std::string_view text,
                                                   HostNameReader host_name) {
  std::vector<std::string> directories;
  if (!may_name_a_directory(text)) return directories;
  LazyHostName machine(host_name);
  std::size_t at = 0;
  while ((at = find_osc_start(text, at)) != std::string_view::npos) {
    const std::size_t body = at + 2;
    const std::size_t end = body_end(text, body);
    // Every later sequence would need the same missing end.
    if (end == std::string_view::npos) break;
    if (auto directory = directory_of(text.substr(body, end - body), machine)) {
      directories.push_back(std::move(*directory));
    }
    at = end + (text[end] == '\x07' ? 1 : 2);
  }
  return directories;
}

}  // namespace output_parsers
