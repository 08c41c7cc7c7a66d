// The head scanner, the head parser and the query decoder.
#include "host/files_server/request.hpp"

#include <algorithm>

#include "host/files_server/limits.hpp"
#include "shared/codec/utf8.hpp"

namespace files_server {

namespace {

// Collects a request head from arbitrary pieces of input, then splits it into method, path, query
// parameters and headers. `HeadScanner` carries its state from one `put` to the next until the
// blank line or a bound stops it; `parse_request` then works on the finished text and leaves the
// query to `parse_query`, which decodes each part with `decode_component`. The lookups on
// `Request` hand out pointers and references into its maps, valid while the request lives.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Gives -1 for a non-digit, so callers must test the sign before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next whitespace-separated word of `text`, which loses it.
std::string_view next_word(std::string_view& text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  std::size_t end = 0;
  while (end < text.size() && !is_space(text[end])) ++end;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

}  // namespace

// Works line by line, but a line may be spread over several calls: "\r" at the end of one call and
// "\n" at the start of the next still form one blank line, because the line is measured from
// `line_start_` in the stored head.
HeadScanner::Step HeadScanner::put(std::string_view bytes) {
  std::size_t used = 0;
  while (state_ == State::need_more && used < bytes.size()) {
    const std::string_view rest = bytes.substr(used);
    const std::size_t newline = rest.find('\n');
    const std::size_t take = newline == std::string_view::npos ? rest.size() : newline + 1;
    // The part of the line that still fits; one byte past the limit is
    // enough to know the head is too large.
    const std::size_t room = head_limit + 1 - head_.size();
    if (take > room) {
      head_.append(rest.substr(0, room));
      used += room;
      state_ = State::too_large;
      break;
    }
    // At most `room` bytes are added, so the head never exceeds head_limit + 1 bytes and the
    // subtraction that gives `room` cannot wrap.
    head_.append(rest.substr(0, take));
    used += take;
    // The line is unfinished; `line_start_` stays put so that the next call continues it.
    if (newline == std::string_view::npos) break;
    const std::string_view line = std::string_view(head_).substr(line_start_);
    line_start_ = head_.size();
    // Size is tested first, so a blank line that crosses the limit does not complete the head. The
    // blank line itself is not counted; the extra one in the line bound leaves room for the
    // request line.
    if (head_.size() > head_limit) {
      state_ = State::too_large;
    } else if (line == "\r\n" || line == "\n") {
      state_ = State::complete;
    } else if (++lines_ > head_line_limit + 1) {
      state_ = State::too_many_lines;
    }
  }
  return Step{state_, used};
}

std::string_view head_failure(HeadScanner::State state) {
  switch (state) {
    case HeadScanner::State::too_large:
      return "request head is too large";
    case HeadScanner::State::too_many_lines:
      return "request head has too many lines";
    // A failure only when the input has ended; while bytes still come, this state is normal.
    case HeadScanner::State::need_more:
      return "the client closed the connection mid-request";
    case HeadScanner::State::complete:
      break;
  }
  return {};
}

const std::string* Request::header(std::string_view name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? nullptr : &found->second;
}

const std::vector<std::string>& Request::values(std::string_view key) const {
  // Static, so the reference returned for an absent key outlives the call.
  static const std::vector<std::string> none;
  const auto found = params.find(key);
  return found == params.end() ? none : found->second;
}

const std::string* Request::first(std::string_view key) const {
  const auto& all = values(key);
  return all.empty() ? nullptr : &all.front();
}

std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // UTF-8 is checked only after all escapes are bytes, as one character may span several: "%C3%A9"
  // is a single letter.
  std::string out;
  codec::utf8::append_lossy(out, bytes);
  return out;
}

std::map<std::string, std::vector<std::string>, std::less<>> parse_query(std::string_view query) {
  std::map<std::string, std::vector<std::string>, std::less<>> params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // Split before decoding, so an escaped "%26" or "%3D" stays data. "a=1&&b&a=2=3" gives a the
    // values "1" and "2=3", and b one empty value.
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    params[decode_component(key)].push_back(decode_component(value));
  }
  return params;
}

base::Result<Request> parse_request(std::string_view head) {
  // The line views below point into this string, so whatever the request keeps is copied out of
  // them.
  std::string text;
  codec::utf8::append_lossy(text, head);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  // Reached only for empty input; a lone blank line still counts as a line and parses to an empty
  // method and path.
  if (lines.empty()) return base::fail("empty request");

  Request request;
  std::string_view first = lines.front();
  request.method = std::string(next_word(first));
  const std::string_view target = next_word(first);
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.params = parse_query(target.substr(question + 1));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    // Also passes over the blank line that ends the head.
    if (colon == std::string_view::npos) continue;
    std::string name(trim(lines[i].substr(0, colon)));
    // Lookups compare exactly, so routes must ask for names in lower case, such as
    // "content-length".
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    request.headers[std::move(name)] = std::string(trim(lines[i].substr(colon + 1)));
  }
  return request;
}

}  // namespace files_server
