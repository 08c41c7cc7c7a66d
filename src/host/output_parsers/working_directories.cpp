// The working-directory parser: every OSC sequence, "ESC ]", then a body
// without BEL, then BEL or ST (the first of them ends the body, so an ESC
// that does not begin ST stays in it). Only two bodies name a directory:
// "9;9;" with a plain path and "7;" with a file URL.
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/models/text.hpp"
#include "host/output_parsers/file_url.hpp"
#include "host/output_parsers/osc_start.hpp"
#include "host/output_parsers/output_parsers.hpp"
#include "shared/codec/utf8.hpp"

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

// The first BEL or ESC at or after `from`, else npos; sixteen bytes are
// compared at once where the processor can.
std::size_t next_bel_or_esc(std::string_view text, std::size_t from) {
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t at = from;
#if defined(__SSE2__)
  for (; at < n && n - at >= 16; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\x07')),
                                       _mm_cmpeq_epi8(block, _mm_set1_epi8('\x1b')))));
    if (hits != 0) return at + static_cast<std::size_t>(__builtin_ctz(hits));
  }
#endif
  for (; at < n; ++at) {
    if (data[at] == '\x07' || data[at] == '\x1b') return at;
  }
  return std::string_view::npos;
}

// Where the body that begins at `from` ends (the BEL or the ESC of ST), or
// npos when neither comes.
std::size_t body_end(std::string_view text, std::size_t from) {
  for (std::size_t at = from;; ++at) {
    at = next_bel_or_esc(text, at);
    if (at == std::string_view::npos) return at;
    if (text[at] == '\x07') return at;
    if (at + 1 < text.size() && text[at + 1] == '\\') return at;
  }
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
