// A session's output as any program may write it, cut into chunks of any
// size: the notice parser never crashes, keeps its carry, drafts and
// clipboard queue within their bounds, yields only clean notices (valid
// UTF-8, no control characters, no surrounding blanks, within the length
// limits, never an empty body), and finds the same things however the
// output is cut while no carry limit is reached.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal_notices/notice_parser.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/models/text.hpp"

namespace {

using namespace terminal_notices;

std::size_t char_count(std::string_view text) {
  return models::text::decode_lossy(text).size();
}

void check_clean(std::string_view text, std::size_t limit) {
  if (!codec::utf8::is_valid(text)) std::abort();
  if (char_count(text) > limit) std::abort();
  // Trimmed before the cut, so only a text cut at its limit (or at the
  // title's, for a title shown as the body) may end in a blank.
  const std::string_view trimmed = models::text::trim_white_space(text);
  if (!text.starts_with(trimmed)) std::abort();  // no leading blank
  const std::size_t count = char_count(text);
  if (trimmed.size() != text.size() && count != limit && count != title_limit) std::abort();
  for (char32_t c : models::text::decode_lossy(text)) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) std::abort();
  }
}

void check(const NoticeParser& parser, const std::vector<TerminalNotice>& notices,
           std::size_t longest_body) {
  for (const TerminalNotice& notice : notices) {
    if (notice.body.empty()) std::abort();
    check_clean(notice.title, title_limit);
    check_clean(notice.body, body_limit);
  }
  const std::string& carry = parser.carry;
  if (!carry.empty()) {
    if (carry[0] != '\x1b') std::abort();
    std::string_view body = std::string_view(carry).substr(std::min<std::size_t>(2, carry.size()));
    if (body.ends_with('\x1b')) body.remove_suffix(1);
    if (body.size() > clipboard_carry_limit) std::abort();
    if (body.size() > osc_carry_limit && !body.starts_with("52;")) std::abort();
  }
  if (parser.drafts.size() > draft_limit) std::abort();
  for (const auto& [id, draft] : parser.drafts) {
    if (draft.title.size() >= draft_part_limit + longest_body) std::abort();
    if (draft.body.size() >= draft_part_limit + longest_body) std::abort();
  }
  if (parser.clipboard.size() > clipboard_queue_limit) std::abort();
  for (const std::string& text : parser.clipboard) {
    if (text.empty() || !codec::utf8::is_valid(text)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the chunk sizes, so that the fuzzer can move the
  // cuts as well as the bytes.
  const unsigned pattern = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // No OSC body is longer than the input and what was carried before it.
  const std::size_t longest_body = input.size() + clipboard_carry_limit;

  NoticeParser cut;
  std::vector<TerminalNotice> found;
  std::vector<std::string> clipboard;
  std::size_t at = 0;
  for (unsigned round = 0; at < input.size(); ++round) {
    std::size_t length = 1 + (pattern * (round + 1) * 7 + round) % (pattern % 96 + 1);
    std::string_view chunk = input.substr(at, length);
    at += chunk.size();
    std::vector<TerminalNotice> notices = cut.scan(chunk);
    check(cut, notices, longest_body);
    found.insert(found.end(), notices.begin(), notices.end());
    clipboard.insert(clipboard.end(), cut.clipboard.begin(), cut.clipboard.end());
    cut.clipboard.clear();
  }

  NoticeParser whole;
  std::vector<TerminalNotice> notices = whole.scan(input);
  check(whole, notices, longest_body);
  if (input.size() <= osc_carry_limit && clipboard.size() <= clipboard_queue_limit) {
    if (notices != found) std::abort();
    if (whole.clipboard != clipboard) std::abort();
    if (whole.carry != cut.carry || whole.drafts != cut.drafts) std::abort();
  }

  NoticeParser muted;
  muted.muted = true;
  if (!muted.scan(input).empty() || !muted.clipboard.empty()) std::abort();
  return 0;
}
