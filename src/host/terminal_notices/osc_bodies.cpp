// One handler per OSC number, chosen from a table. Each reads the text after
// the number's ';' and either produces something or, for anything malformed,
// nothing at all: a program's stray or broken sequence must never turn into
// a notice with garbage in it.
#include "host/terminal_notices/osc_bodies.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "shared/base64/base64.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/models/text.hpp"

namespace terminal_notices {

namespace {

// The text before the first ';' and the text after it; without ';', all of
// it and nothing.
std::pair<std::string_view, std::string_view> split_at_semicolon(std::string_view text) {
  const std::size_t at = text.find(';');
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lossy(std::string_view bytes) {
  std::string out;
  codec::utf8::append_lossy(out, bytes);
  return out;
}

void push_notice(std::vector<TerminalNotice>& found, std::string_view title,
                 std::string_view body) {
  if (std::optional<TerminalNotice> notice = TerminalNotice::from_parts(title, body)) {
    found.push_back(std::move(*notice));
  }
}

// OSC 777 ; notify ; title ; body (the body keeps its own semicolons).
void notify(NoticeParser&, std::string_view rest, std::vector<TerminalNotice>& found) {
  constexpr std::string_view tag = "notify;";
  if (!rest.starts_with(tag)) return;
  const auto [title, body] = split_at_semicolon(rest.substr(tag.size()));
  push_notice(found, title, body);
}

// OSC 9 ; message. A numbered first field is a command of its own (9;4 is
// taskbar progress), not a message.
void message(NoticeParser&, std::string_view rest, std::vector<TerminalNotice>& found) {
  if (rest.empty() || all_digits(split_at_semicolon(rest).first)) return;
  push_notice(found, {}, rest);
}

// The metadata of an OSC 99 sequence: ':'-separated key=value items with
// one-letter keys.
struct KittyMetadata {
  std::string_view identifier;
  std::string_view payload_type = "title";
  bool done = true;
  bool base64 = false;
};

KittyMetadata read_metadata(std::string_view text) {
  KittyMetadata metadata;
  for (;;) {
    const std::size_t colon = text.find(':');
    const std::string_view item = text.substr(0, colon);
    if (item.size() >= 2 && item[1] == '=') {
      const std::string_view value = item.substr(2);
      switch (item[0]) {
        case 'i':
          metadata.identifier = value;
          break;
        case 'p':
          metadata.payload_type = value;
          break;
        case 'd':
          metadata.done = value != "0";
          break;
        case 'e':
          metadata.base64 = value == "1";
          break;
        default:
          break;
      }
    }
    if (colon == std::string_view::npos) return metadata;
    text.remove_prefix(colon + 1);
  }
}

void append_part(std::string& part, std::string_view payload) {
  if (part.size() < draft_part_limit) part.append(payload);
}

// OSC 99 ; metadata ; payload: a title, a body, or a part of either.
void kitty(NoticeParser& parser, std::string_view rest, std::vector<TerminalNotice>& found) {
  const auto [metadata_text, raw_payload] = split_at_semicolon(rest);
  const KittyMetadata metadata = read_metadata(metadata_text);
  const std::string_view type = metadata.payload_type;
  if (type == "?" || type == "close" || type == "alive") return;

  std::string payload;
  if (metadata.base64) {
    base::Result<std::string> bytes =
        base64::decode(models::text::trim_white_space(raw_payload), base64::Padding::required);
    if (!bytes.ok()) return;
    payload = lossy(*bytes);
  } else {
    payload = raw_payload;
  }

  const std::string identifier(metadata.identifier);
  if (parser.drafts.size() >= draft_limit && !parser.drafts.contains(identifier)) {
    parser.drafts.clear();
  }
  KittyDraft& draft = parser.drafts[identifier];
  if (type == "title") append_part(draft.title, payload);
  if (type == "body") append_part(draft.body, payload);
  if (!metadata.done) return;
  const KittyDraft finished = std::move(draft);
  parser.drafts.erase(identifier);
  push_notice(found, finished.title, finished.body);
}

// OSC 52 ; selection ; data: the Base64 of a text for the clipboard. "?"
// asks for the clipboard's content, which is never given out.
void clipboard(NoticeParser& parser, std::string_view rest, std::vector<TerminalNotice>&) {
  std::string_view data = models::text::trim_white_space(split_at_semicolon(rest).second);
  while (data.ends_with('=')) data.remove_suffix(1);
  if (data.empty() || data == "?" || data.size() > clipboard_data_limit) return;
  base::Result<std::string> bytes = base64::decode(data, base64::Padding::none);
  if (!bytes.ok() || bytes->empty() || bytes->size() > clipboard_text_limit) return;
  if (parser.clipboard.size() >= clipboard_queue_limit) {
    parser.clipboard.erase(parser.clipboard.begin());
  }
  parser.clipboard.push_back(lossy(*bytes));
}

using Handler = void (*)(NoticeParser&, std::string_view, std::vector<TerminalNotice>&);

struct HandlerRow {
  std::string_view number;
  Handler handle;
};

constexpr HandlerRow handlers[] = {
    {"9", message},
    {"99", kitty},
    {"777", notify},
    {"52", clipboard},
};

}  // namespace

bool may_be_read(char first) {
  for (const HandlerRow& row : handlers) {
    if (row.number.front() == first) return true;
  }
  return false;
}

void read_osc_body(NoticeParser& parser, std::string_view body,
                   std::vector<TerminalNotice>& found) {
  const std::size_t at = body.find(';');
  if (at == std::string_view::npos) return;
  const std::string_view number = body.substr(0, at);
  for (const HandlerRow& row : handlers) {
    if (row.number == number) {
      row.handle(parser, body.substr(at + 1), found);
      return;
    }
  }
}

}  // namespace terminal_notices
